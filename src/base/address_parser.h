#pragma once
// The option values: port numbers and IP address texts.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/listen_address.h"
#include "base/result.h"

namespace sitepack {

// A port number 0 to 65535: decimal, or 0x / 0o / 0b prefixed; "_" between
// digits ignored; a leading "+" allowed, a leading "-" only for zero.
// Empty optional when the text is not a valid port.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The index of the network interface with a zero-terminated name, 0 when
// there is none: the system's lookup, handed in so that parsing stays free of
// operating-system calls.
using InterfaceIndexLookup = std::uint32_t (*)(const char* zero_terminated_name);

// An IPv4 dotted quad or an IPv6 address text (with "::", the IPv4-mapped
// form and a "%" scope that is a number or an interface name, looked up with
// find_interface), with the given port. "localhost", in any case, is the IPv4
// loopback address 127.0.0.1; no other name is resolved. No brackets. Fails
// with InvalidIPAddressFormat, or InterfaceNotFound when the only fault is a
// scope name naming no interface.
Result<ListenAddress> parse_address(std::string_view text, std::uint16_t port, InterfaceIndexLookup find_interface);

}  // namespace sitepack
