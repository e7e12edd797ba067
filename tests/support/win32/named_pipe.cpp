#include "support/named_pipe.h"

namespace sitepack::test_support {

// Windows named pipes live in their own namespace, never in a directory.
bool make_named_pipe(const std::string&) { return false; }

}  // namespace sitepack::test_support
