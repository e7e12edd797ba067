#pragma once
// A named pipe (FIFO) in the file system, for walks that must skip entries
// that are neither files nor links.

#include <string>

namespace sitepack::test_support {

// Creates a FIFO at `path`; false where the platform has none in its file
// system (Windows) or the creation fails.
bool make_named_pipe(const std::string& path);

}  // namespace sitepack::test_support
