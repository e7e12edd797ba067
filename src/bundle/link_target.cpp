/*
 * Turns the target text of a symbolic link into something the walk can judge: whether it is
 * absolute, whether a relative one climbs out of the tree, and which bundle path it reaches. All
 * of this is plain string work, with no file system access. for_each_component is the one splitter
 * behind both the climb check and the resolver, so both read component boundaries in the same way.
 */
#include "bundle/link_target.h"

#include <vector>

namespace sitepack {

namespace {

bool is_separator(char c, NameSeparators separators) {
    switch (separators) {
        case NameSeparators::Slash: return c == '/';
        case NameSeparators::SlashAndBackslash: return c == '/' || c == '\\';
    }
    // Reached only for a value outside the enum, which is then read as "/" alone.
    return c == '/';
}

// Calls take(component) for each component of the path, in order.
template <typename Take>
void for_each_component(std::string_view path, NameSeparators separators, Take take) {
    while (!path.empty()) {
        std::size_t end = 0;
        while (end < path.size() && !is_separator(path[end], separators)) ++end;
        take(path.substr(0, end));
        // Drops the separator along with the component, except at the end of the text. So "a//b/"
        // yields "a", "" and "b", while a leading separator yields one empty component first.
        path.remove_prefix(end == path.size() ? end : end + 1);
    }
}

}  // namespace

bool is_absolute_target(std::string_view target, NameSeparators separators) {
    if (!target.empty() && is_separator(target[0], separators)) return true;
    switch (separators) {
        case NameSeparators::Slash: return false;
        case NameSeparators::SlashAndBackslash:
            // "C:\x" and "C:/x" count as absolute, with any first character; "C:" or "C:x" does
            // not.
            return target.size() >= 3 && target[1] == ':' && is_separator(target[2], separators);
    }
    return false;
}

bool climbs_above_top(std::size_t depth, std::string_view target, NameSeparators separators) {
    bool climbs = false;
    for_each_component(target, separators, [&](std::string_view component) {
        if (component.empty() || component == ".") return;
        if (component != "..") {
            ++depth;
        } else if (depth == 0) {
            // Once set, the flag stays set for the rest of the walk. From depth 1, "../../x" sets
            // it at the second "..".
            climbs = true;
        } else {
            --depth;
        }
    });
    return climbs;
}

Result<std::string> link_target_text(std::string_view stored_target, bool relative) {
    constexpr std::string_view native_prefix = "\\??\\";
    constexpr std::string_view share_prefix = "\\??\\UNC\\";
    std::string text;
    if (!relative && stored_target.starts_with(share_prefix)) {
        text = "\\\\";
        stored_target.remove_prefix(share_prefix.size());
    } else if (!relative && stored_target.starts_with(native_prefix)) {
        stored_target.remove_prefix(native_prefix.size());
    }
    // The limit counts the "\\" put in front of a share path, not just the remaining stored text.
    if (text.size() + stored_target.size() > link_target_capacity) return ErrorCode::NameTooLong;
    text.append(stored_target);
    return text;
}

std::string resolve_link_target(std::string_view directory_part, std::string_view target, NameSeparators separators) {
    std::vector<std::string_view> kept;
    auto take = [&kept](std::string_view component) {
        if (component.empty() || component == ".") return;
        if (component == "..") {
            // A ".." at the top is dropped rather than kept. "docs/api" with "../img/./a.png"
            // resolves to "/docs/img/a.png".
            if (!kept.empty()) kept.pop_back();
            return;
        }
        kept.push_back(component);
    };
    // The directory part is made of keys' names, joined by "/" alone.
    for_each_component(directory_part, NameSeparators::Slash, take);
    for_each_component(target, separators, take);
    if (kept.empty()) return "/";
    std::string resolved;
    for (std::string_view component : kept) {
        resolved.push_back('/');
        resolved.append(component);
    }
    return resolved;
}

}  // namespace sitepack
