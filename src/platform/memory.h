#pragma once
// The process's heap and the system.

namespace sitepack::platform {

// Asks the allocator to give the pages of its free memory back to the
// system, so that after a burst the process shrinks again. Costs a walk over
// the allocator's free blocks: for occasional use.
void return_free_memory();

}  // namespace sitepack::platform
