#pragma once
// The content type announced for a served file, chosen by the extension of
// its key from a fixed built-in table (never from the operating system), so
// that a generated server answers the same wherever it runs.

#include <optional>
#include <string_view>

namespace sitepack {

// The extension of a key: the text after the last "." of its last path
// component; empty when that component has no ".".
std::string_view key_extension(std::string_view key);

// The content type for the key's extension, matched without regard to ASCII
// case; absent for an extension the table does not hold.
std::optional<std::string_view> content_type_for(std::string_view key);

}  // namespace sitepack
