#pragma once
// The process's arguments.

#include <string>
#include <vector>

namespace sitepack {

// The argument sequence of this process, program name first.
std::vector<std::string> obtain_argument_sequence();

}  // namespace sitepack
