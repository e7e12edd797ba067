#include "platform/memory.h"

#include <malloc.h>

namespace sitepack::platform {

// Also gives back whole free pages inside the heap, not only at its end.
void return_free_memory() { ::malloc_trim(0); }

}  // namespace sitepack::platform
