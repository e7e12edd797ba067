#pragma once
// What a symbolic link inside the packed tree stands for: the bundle path it
// leads to, or the finding that it leads out of the tree.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sitepack {

// Room for a link target's text, in bytes.
inline constexpr std::size_t link_target_capacity = 4096;

// What separates the names of a link's target: "/" alone on POSIX, where a
// backslash is an ordinary character of a name; "/" and "\" on Windows.
enum class NameSeparators { Slash, SlashAndBackslash };

// True for a path that does not depend on where it is read from: it starts
// with a separator, or, where backslashes separate, is a drive path (one
// character, a colon, then a separator).
bool is_absolute_target(std::string_view target, NameSeparators separators);

// True when a relative target, read from a link `depth` directories below the
// top of the tree it lies in, climbs above that top: some ".." step goes up
// further than the directories below the top at that point of the target.
bool climbs_above_top(std::size_t depth, std::string_view target, NameSeparators separators);

// The text of a link's target as the walk uses it. A target the link does not
// mark as relative loses a leading native namespace prefix "\??\", so that a
// drive path remains ("\??\UNC\server\share" becomes "\\server\share").
// NameTooLong when the text does not fit link_target_capacity.
Result<std::string> link_target_text(std::string_view stored_target, bool relative);

// The bundle path reached by a relative target from a link whose directory
// part is `directory_part` ("" at the top, "docs/api" below): "/" + directory
// part + "/" + target, separators read as "/", empty and "." components
// dropped, ".." dropping the component before it and ignored at the top.
// "/" alone when nothing remains.
std::string resolve_link_target(std::string_view directory_part, std::string_view target, NameSeparators separators);

}  // namespace sitepack
