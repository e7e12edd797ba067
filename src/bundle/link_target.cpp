#include "bundle/link_target.h"

#include <vector>

namespace sitepack {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
}  // namespace

bool is_absolute_target(std::string_view target) {
    if (!target.empty() && is_separator(target[0])) return true;
    return target.size() >= 3 && target[1] == ':' && is_separator(target[2]);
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
    if (text.size() + stored_target.size() > link_target_capacity) return ErrorCode::NameTooLong;
    text.append(stored_target);
    return text;
}

std::string resolve_link_target(std::string_view directory_part, std::string_view target) {
    std::vector<std::string_view> kept;
    auto take_components = [&kept](std::string_view path) {
        while (!path.empty()) {
            std::size_t end = 0;
            while (end < path.size() && !is_separator(path[end])) ++end;
            const std::string_view component = path.substr(0, end);
            path.remove_prefix(end == path.size() ? end : end + 1);
            if (component.empty() || component == ".") continue;
            if (component == "..") {
                if (!kept.empty()) kept.pop_back();
                continue;
            }
            kept.push_back(component);
        }
    };
    take_components(directory_part);
    take_components(target);
    if (kept.empty()) return "/";
    std::string resolved;
    for (std::string_view component : kept) {
        resolved.push_back('/');
        resolved.append(component);
    }
    return resolved;
}

}  // namespace sitepack
