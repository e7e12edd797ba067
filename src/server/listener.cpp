#include "server/listener.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/address_text.h"
#include "platform/standard_output.h"

namespace sitepack {
namespace {

bool is_every_interface(const ListenAddress& address) {
    switch (address.family()) {
        case kFamilyIpv4:
            return std::all_of(address.ipv4_bytes(), address.ipv4_bytes() + 4, [](std::uint8_t b) { return b == 0; });
        case kFamilyIpv6:
            return std::all_of(address.ipv6_bytes(), address.ipv6_bytes() + 16, [](std::uint8_t b) { return b == 0; });
    }
    return false;
}

// The loopback address of the same family and port.
ListenAddress loopback_of(const ListenAddress& address) {
    ListenAddress loopback;
    loopback.set_family(address.family());
    loopback.set_port(address.port());
    if (address.family() == kFamilyIpv4) {
        loopback.bytes[4] = 127;
        loopback.bytes[7] = 1;
    } else {
        loopback.bytes[8 + 15] = 1;  // ::1
    }
    return loopback;
}

// Returns the port the system gave the socket (the configured one unless
// that was 0).
Result<std::uint16_t> configure(const platform::Socket& socket, const ListenAddress& address) {
    TRY(platform::claim_address_for_listening(socket));
    TRY(platform::bind_socket(socket, address));
    TRY(platform::listen_on(socket, platform::maximum_listen_backlog()));
    const ListenAddress bound = TRY(platform::bound_address(socket));
    return bound.port();
}

}  // namespace

std::string address_lines(const ListenAddress& address) {
    std::string lines = "http://" + address_text(address) + "\n";
    // A browser cannot open the address of every interface; the loopback
    // address of the same family reaches the same socket from this machine.
    if (is_every_interface(address)) lines += "http://" + address_text(loopback_of(address)) + "\n";
    return lines;
}

Result<platform::Socket> start_listening(const ListenAddress& address) {
    platform::Socket socket = TRY(platform::create_tcp_socket(address));
    // A failure from here on closes the socket as it leaves.
    ListenAddress listening = address;
    listening.set_port(TRY(configure(socket, address)));
    TRY(write_all_to_standard_output(address_lines(listening)));
    return socket;
}

}  // namespace sitepack
