/*
 * Creates a FIFO with mkfifo, readable and writable by the owner only.
 */
#include "support/named_pipe.h"

#include <sys/stat.h>

namespace sitepack::test_support {

bool make_named_pipe(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

}  // namespace sitepack::test_support
