#pragma once
// The options both modes accept: --port P, --host H, --update-default-args.

#include <span>
#include <string>
#include <string_view>

#include "base/error_code.h"
#include "base/listen_address.h"

namespace sitepack {

// The packer's usage text. (It shows the real default port, 8884.)
inline constexpr std::string_view kPackingUsageText =
    " usage: sitepack [DIRECTORY OR FILE] [--port 8884] [--host 0.0.0.0]\n";

// " usage: sitepod [--port P] [--host H]\n" with the port and host of the
// default address embedded in a generated executable. For an IPv6 default H
// is the address without brackets, as --host takes it.
std::string serving_usage_text(const ListenAddress& embedded_default);

struct OptionResult {
    enum class Outcome { Success, UsageFailure, Error };
    Outcome outcome = Outcome::Success;
    ErrorCode error = ErrorCode::Unexpected;  // when outcome is Error
    bool update_default_args = false;
};

// Applies the options, in order, to `target` (the last occurrence wins;
// --host keeps the port the target holds at that moment). Comparisons are
// exact: no "=" form, no single dash, no abbreviations.
OptionResult parse_options(std::span<const std::string> arguments, ListenAddress& target);

}  // namespace sitepack
