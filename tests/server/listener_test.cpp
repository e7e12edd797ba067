/*
 * Checks start_listening on loopback of both families, that a port already held is refused, the
 * URL lines address_lines prints for an address, and the error names that binding, accepting and
 * listening failures carry.
 */
#include "server/listener.h"

#include <gtest/gtest.h>

#include "platform/sockets.h"
#include "support/blocking_socket.h"
#include "support/socket_pair.h"

namespace sitepack {
namespace {

// Builds a loopback address of either family: the IPv4 address is written to bytes 4 to 7, and ::1
// is the last of the sixteen bytes starting at byte 8.
ListenAddress loopback(std::uint16_t family, std::uint16_t port) {
    ListenAddress address;
    address.set_family(family);
    address.set_port(port);
    if (family == kFamilyIpv4) {
        address.bytes[4] = 127;
        address.bytes[7] = 1;
    } else {
        address.bytes[8 + 15] = 1;  // ::1
    }
    return address;
}

TEST(StartListening, ListensOnLoopbackOfEitherFamily) {
    for (std::uint16_t family : {kFamilyIpv4, kFamilyIpv6}) {
        Result<platform::Socket> listener = start_listening(loopback(family, 0));
        ASSERT_TRUE(listener.ok()) << family;
        Result<ListenAddress> bound = platform::bound_address(*listener);
        ASSERT_TRUE(bound.ok());
        EXPECT_EQ(bound->family(), family);
        EXPECT_NE(bound->port(), 0);  // the system picked a port for 0

        // It accepts: a client connects and the connection is handed out.
        platform::Socket client = test_support::connect_loopback(bound->port(), family == kFamilyIpv6);
        ASSERT_TRUE(client.valid());
        Result<platform::Socket> accepted = test_support::accept_connection(*listener);
        ASSERT_TRUE(accepted.ok());
        platform::close_socket(*accepted);
        test_support::close_test_socket(client);
        platform::close_socket(*listener);
    }
}

TEST(AddressLines, EveryInterfaceAddsTheLoopbackLine) {
    ListenAddress every_ipv4;
    every_ipv4.set_family(kFamilyIpv4);
    every_ipv4.set_port(8884);
    ListenAddress every_ipv6;
    every_ipv6.set_family(kFamilyIpv6);
    every_ipv6.set_port(80);
    ListenAddress lan = loopback(kFamilyIpv4, 9000);
    lan.bytes[4] = 192;
    lan.bytes[5] = 168;
    lan.bytes[6] = 0;
    lan.bytes[7] = 7;
    const std::vector<std::pair<ListenAddress, std::string>> cases = {
        {every_ipv4, "http://0.0.0.0:8884\nhttp://127.0.0.1:8884\n"},
        {every_ipv6, "http://[::]:80\nhttp://[::1]:80\n"},
        {loopback(kFamilyIpv4, 1), "http://127.0.0.1:1\n"},
        {loopback(kFamilyIpv6, 2), "http://[::1]:2\n"},
        {lan, "http://192.168.0.7:9000\n"},
    };
    for (const auto& [address, lines] : cases) EXPECT_EQ(address_lines(address), lines);
}

TEST(StartListening, APortInUseIsRefused) {
    Result<platform::Socket> first = start_listening(loopback(kFamilyIpv4, 0));
    ASSERT_TRUE(first.ok());
    const std::uint16_t port = platform::bound_address(*first)->port();
    // The first listener was given port 0 and the system chose one; asking for exactly that port
    // while it is still held must fail.
    Result<platform::Socket> second = start_listening(loopback(kFamilyIpv4, port));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(error_name(second.error()), "AddressInUse");
    // Nor can a socket that asks for address reuse take the port over.
    EXPECT_FALSE(test_support::port_can_be_shared(port));
    platform::close_socket(*first);
}

TEST(SocketListener, FailuresHaveTheNamesOfTheErrorTables) {
    // Bound twice.
    Result<platform::Socket> socket = platform::create_tcp_socket(loopback(kFamilyIpv4, 0));
    ASSERT_TRUE(socket.ok());
    ASSERT_TRUE(platform::bind_socket(*socket, loopback(kFamilyIpv4, 0)).ok());
    // A socket already bound cannot be bound again, even to an address with port 0.
    const Status again = platform::bind_socket(*socket, loopback(kFamilyIpv4, 0));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(error_name(again.error()), "AlreadyBound");
    // Accept on a socket that does not listen.
    Result<platform::Socket> accepted = test_support::accept_connection(*socket);
    ASSERT_FALSE(accepted.ok());
    EXPECT_EQ(error_name(accepted.error()), "SocketNotListening");
    platform::close_socket(*socket);

    // An address no interface of this machine has (documentation range).
    ListenAddress foreign = loopback(kFamilyIpv4, 0);
    // start_listening itself reports that no local interface carries this address.
    foreign.bytes[4] = 192;
    foreign.bytes[5] = 0;
    foreign.bytes[6] = 2;
    foreign.bytes[7] = 1;
    Result<platform::Socket> listener = start_listening(foreign);
    ASSERT_FALSE(listener.ok());
    EXPECT_EQ(error_name(listener.error()), "AddressNotAvailable");
}

}  // namespace
}  // namespace sitepack
