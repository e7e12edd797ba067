/*
 * Parses the arguments of both modes and builds their help texts, using one table of rules for
 * each mode. Each argument is looked up by its exact spelling in the mode's table. The matching
 * rule either sets a bool member, stores the next argument in a string member, or passes the next
 * argument to a parser such as take_port or take_host, which may fail. Packing differs only in its
 * first argument, which is the input path unless it spells a help option. The help text lists the
 * rules in table order, and each description starts at column 28, or one space past a longer left
 * part.
 */
#include "app/option_parser.h"

#include <variant>

#include "base/address_parser.h"
#include "base/address_text.h"
#include "platform/process.h"

namespace sitepack {
namespace {

using Outcome = OptionResult::Outcome;

// A value that must be parsed: the function applies it to the options, or
// says why it cannot.
template <typename Options>
using ValueParser = OptionResult (*)(std::string_view value, Options& options);

// What an option does: a flag sets its member; a text option (a path) stores
// the next argument as it stands; a parsed option hands the next argument to
// its parser.
template <typename Options>
using OptionAction = std::variant<bool Options::*, std::string Options::*, ValueParser<Options>>;

// One row of a mode's table; the same row drives both the parse and its help line.
template <typename Options>
struct OptionRule {
    std::string_view spelling;     // exactly as typed: no "=" form, no abbreviation
    std::string_view value_name;   // for the help text; empty for a flag
    std::string_view description;  // the help text's line
    OptionAction<Options> action;
};

// A port that parse_port rejects is a usage fault, so the usage text is shown rather than an error
// code. Only the port changes, so a host set earlier by --host stays.
template <typename Options>
OptionResult take_port(std::string_view value, Options& options) {
    const auto port = parse_port(value);
    if (!port) return {Outcome::UsageFailure};
    options.listen_address.set_port(*port);
    return {};
}

// The whole address is replaced; it keeps the port the options hold now.
template <typename Options>
OptionResult take_host(std::string_view value, Options& options) {
    // A host that does not parse is an Error carrying parse_address's code, unlike a bad port.
    // Passing the current port means --port before or after --host gives the same address.
    auto address = parse_address(value, options.listen_address.port(), platform::interface_name_to_index);
    if (!address) return {Outcome::Error, address.error()};
    options.listen_address = *address;
    return {};
}

// --help and -h name the same member, which is how parse_packing_arguments spots either in place
// of the path. find_rule returns the first row with a spelling, so each spelling appears once.
const OptionRule<PackingOptions> kPackingRules[] = {
    {"--port", "P", "the port the pod listens on by default", take_port<PackingOptions>},
    {"--host", "H", "the IPv4 or IPv6 address the pod listens on by default", take_host<PackingOptions>},
    {"--runtime", "FILE", "build the pod from this unpacked packer of either product", &PackingOptions::runtime_path},
    {"--image", "FILE.tar", "also write a container image of the Linux pod (an OCI layout archive)",
     &PackingOptions::image_path},
    {"--update-default-args", "", "accepted and ignored", &PackingOptions::update_default_args},
    {"--include-dotfiles", "", "also pack names beginning with \".\" (.git, .env; .well-known always)",
     &PackingOptions::include_dotfiles},
    {"--compress", "", "also store gzip and brotli forms (X.gz, X.br) of compressible files",
     &PackingOptions::compress},
    {"--spa", "", "answer a missing path without \".\" in its last segment with /index.html",
     &PackingOptions::app_fallback},
    {"--help", "", "print this text and exit", &PackingOptions::help},
    {"-h", "", "the same as --help", &PackingOptions::help},
};

// No path and no runtime, image, dotfile, compress or spa rows: those are settled when packing.
const OptionRule<ServingOptions> kServingRules[] = {
    {"--port", "P", "listen on this port instead of the packed default", take_port<ServingOptions>},
    {"--host", "H", "listen on this IPv4 or IPv6 address instead of the packed default", take_host<ServingOptions>},
    {"--update-default-args", "", "not implemented: fails with an error", &ServingOptions::update_default_args},
    {"--list", "", "print every packed path with its size (an alias: -> its target) and exit", &ServingOptions::list},
    {"--help", "", "print this text and exit", &ServingOptions::help},
    {"-h", "", "the same as --help", &ServingOptions::help},
};

// A linear scan by exact spelling over a table of a few rows; nullptr means an unknown option.
template <typename Options>
const OptionRule<Options>* find_rule(std::span<const OptionRule<Options>> rules, std::string_view spelling) {
    for (const OptionRule<Options>& rule : rules) {
        if (rule.spelling == spelling) return &rule;
    }
    return nullptr;
}

// Applies the options in order (the last occurrence wins). A request for
// help ends the parse at once.
template <typename Options>
OptionResult apply_options(std::span<const std::string> arguments, std::span<const OptionRule<Options>> rules,
                           Options& options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const OptionRule<Options>* rule = find_rule(rules, arguments[i]);
        // An unknown argument is a usage fault, including a stray positional one.
        if (rule == nullptr) return {Outcome::UsageFailure};
        if (const auto* flag = std::get_if<bool Options::*>(&rule->action)) {
            options.*(*flag) = true;
            // Help is checked after every flag, so later arguments are never examined; e.g.
            // `--help --bogus` succeeds with help set.
            if (options.help) return {};
            continue;
        }
        // A value option given last has no value to take; e.g. a lone `--port` fails here instead
        // of reading past the end.
        if (i + 1 == arguments.size()) return {Outcome::UsageFailure};
        // ++i consumes the value so the loop resumes after it. A value that looks like an option
        // is still taken; e.g. `--port --host` hands "--host" to parse_port, which refuses it.
        const std::string& value = arguments[++i];
        if (const auto* text = std::get_if<std::string Options::*>(&rule->action)) {
            options.*(*text) = value;
            continue;
        }
        // The variant has only three alternatives, so an action that is neither a flag nor a text
        // member is a parser and std::get cannot throw.
        const OptionResult applied = std::get<ValueParser<Options>>(rule->action)(value, options);
        // The first failing value stops the parse, and the options already applied stay set.
        if (applied.outcome != Outcome::Success) return applied;
    }
    return {};
}

template <typename Options>
std::string help_text(std::string_view usage, std::string_view summary, std::span<const OptionRule<Options>> rules) {
    constexpr std::size_t kDescriptionColumn = 28;
    std::string text(usage);
    text += summary;
    for (const OptionRule<Options>& rule : rules) {
        std::string line = "  ";
        line += rule.spelling;
        if (!rule.value_name.empty()) {
            line += ' ';
            line += rule.value_name;
        }
        // Pads to column 28, or adds one space when the left part already reaches it; e.g. "
        // --runtime FILE" has 16 characters and gets 12 spaces.
        line.resize(std::max(line.size() + 1, kDescriptionColumn), ' ');
        line += rule.description;
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace

std::string serving_usage_text(const ListenAddress& embedded_default) {
    const std::string text = address_text(embedded_default);
    // The text form ends with ":" and the port; the host is what precedes it,
    // without the brackets of the IPv6 form.
    const std::size_t colon = text.rfind(':');
    // rfind picks the colon before the port, not one inside an IPv6 host; e.g. "[::1]:8884" gives
    // host "[::1]", then "::1", and port "8884".
    std::string_view host = std::string_view(text).substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string_view port = std::string_view(text).substr(colon + 1);

    // Same shape as kPackingUsageText, leading space included.
    std::string usage = " usage: sitepod [--port ";
    usage += port;
    usage += "] [--host ";
    usage += host;
    usage += "]\n";
    return usage;
}

OptionResult parse_packing_arguments(std::span<const std::string> arguments, PackingOptions& options) {
    // The path is required, so no arguments at all is a usage fault.
    if (arguments.empty()) return {Outcome::UsageFailure};
    const std::span<const OptionRule<PackingOptions>> rules(kPackingRules);
    // Help asked for in place of the path.
    const OptionRule<PackingOptions>* first = find_rule(rules, arguments[0]);
    // The comparison is made on the action, not the spelling, so it matches both --help and -h.
    if (first != nullptr && first->action == OptionAction<PackingOptions>(&PackingOptions::help)) {
        options.help = true;
        return {};
    }
    // Any other first argument is the path and is never checked against the rules; e.g. `--port
    // 80` makes "--port" the path, and then "80" is an unknown option.
    options.input_path = arguments[0];
    return apply_options(arguments.subspan(1), rules, options);
}

// No positional argument here; an empty list succeeds and keeps the address the caller put in
// `options`.
OptionResult parse_serving_arguments(std::span<const std::string> arguments, ServingOptions& options) {
    return apply_options(arguments, std::span<const OptionRule<ServingOptions>>(kServingRules), options);
}

std::string packing_help_text() {
    return help_text<PackingOptions>(kPackingUsageText,
                                     "Packs the files of DIRECTORY into one web-server executable, sitepod\n"
                                     "(sitepod.exe on Windows), written in the current directory.\n",
                                     kPackingRules);
}

// The usage line and the help both show this executable's embedded defaults, not the compiled
// ones.
std::string serving_help_text(const ListenAddress& embedded_default) {
    return help_text<ServingOptions>(serving_usage_text(embedded_default),
                                     "Serves the files packed into this executable over HTTP.\n", kServingRules);
}

}  // namespace sitepack
