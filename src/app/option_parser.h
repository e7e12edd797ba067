#pragma once
// The options of both modes. Each mode keeps its options in one struct and
// reads them through one table of rules (option_parser.cpp): adding an option
// is one member here and one row there.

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

// What the packer is asked to do: the path, then its options.
struct PackingOptions {
    std::string input_path;
    // The default address stored in the output.
    ListenAddress listen_address = compiled_default_listen_address();
    bool update_default_args = false;  // accepted and ignored by the packer
    // Paths the pod finds nothing for and whose last segment has no "."
    // are answered with "/index.html" (client-side routes).
    bool app_fallback = false;
    bool help = false;
    bool include_dotfiles = false;
    // Store compressed forms beside the compressible files.
    bool compress = false;
};

// What a generated executable is asked to do. The address starts as the
// default stored in the executable.
struct ServingOptions {
    ListenAddress listen_address;
    bool update_default_args = false;
    bool help = false;
    bool list = false;
};

struct OptionResult {
    enum class Outcome { Success, UsageFailure, Error };
    Outcome outcome = Outcome::Success;
    ErrorCode error = ErrorCode::Unexpected;  // when outcome is Error
};

// The packer's arguments after the program name: the path first, then the
// options. "--help" or "-h" in place of the path, or among the options, sets
// `help` and ends the parse.
OptionResult parse_packing_arguments(std::span<const std::string> arguments, PackingOptions& options);

// A generated executable's arguments after the program name.
OptionResult parse_serving_arguments(std::span<const std::string> arguments, ServingOptions& options);

// The usage text followed by one line per option, for --help.
std::string packing_help_text();
std::string serving_help_text(const ListenAddress& embedded_default);

}  // namespace sitepack
