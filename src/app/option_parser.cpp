#include "app/option_parser.h"

#include "base/address_parser.h"
#include "base/address_text.h"
#include "platform/process.h"

namespace sitepack {

std::string serving_usage_text(const ListenAddress& embedded_default) {
    const std::string text = address_text(embedded_default);
    // The text form ends with ":" and the port; the host is what precedes it,
    // without the brackets of the IPv6 form.
    const std::size_t colon = text.rfind(':');
    std::string_view host = std::string_view(text).substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string_view port = std::string_view(text).substr(colon + 1);

    std::string usage = " usage: sitepod [--port ";
    usage += port;
    usage += "] [--host ";
    usage += host;
    usage += "]\n";
    return usage;
}

OptionResult parse_options(std::span<const std::string> arguments, ListenAddress& target) {
    using Outcome = OptionResult::Outcome;
    OptionResult result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        if (option.size() < 2 || option.substr(0, 2) != "--") return {Outcome::UsageFailure};
        const std::string_view name = option.substr(2);
        if (name == "port") {
            if (i + 1 == arguments.size()) return {Outcome::UsageFailure};
            const auto port = parse_port(arguments[++i]);
            if (!port) return {Outcome::UsageFailure};
            target.set_port(*port);
        } else if (name == "host") {
            if (i + 1 == arguments.size()) return {Outcome::UsageFailure};
            auto address = parse_address(arguments[++i], target.port(), platform::interface_name_to_index);
            if (!address) return {Outcome::Error, address.error()};
            target = *address;
        } else if (name == "update-default-args") {
            result.update_default_args = true;
        } else {
            return {Outcome::UsageFailure};
        }
    }
    return result;
}

}  // namespace sitepack
