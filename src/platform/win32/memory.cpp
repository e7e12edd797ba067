#include "platform/memory.h"

#include <malloc.h>

namespace sitepack::platform {

// Releases what the runtime's heap no longer uses.
void return_free_memory() { ::_heapmin(); }

}  // namespace sitepack::platform
