/*
 * Checks that address_text prints an IPv4 record as address:port and an IPv6 record in brackets,
 * with lower-case hex groups and no leading zeros, and leaves out any scope id.
 */
#include "base/address_text.h"

#include <gtest/gtest.h>

#include "base/address_parser.h"
#include "platform/process.h"

namespace sitepack {
namespace {

// Writes each group high byte first into bytes 8 to 23, the address part of the IPv6 record.
ListenAddress ipv6_groups(std::initializer_list<std::uint16_t> groups, std::uint16_t port = 80) {
    ListenAddress address;
    address.set_family(kFamilyIpv6);
    address.set_port(port);
    int i = 0;
    for (std::uint16_t group : groups) {
        address.bytes[8 + 2 * i] = static_cast<std::uint8_t>(group >> 8);
        address.bytes[9 + 2 * i] = static_cast<std::uint8_t>(group);
        ++i;
    }
    return address;
}

TEST(AddressText, FormatsEveryForm) {
    auto v4 = [](const char* text, std::uint16_t port) {
        return *parse_address(text, port, platform::interface_name_to_index);
    };
    ListenAddress scoped = ipv6_groups({0xfe80, 0, 0, 0, 0, 0, 0, 1});
    scoped.set_scope_id(5);
    const std::vector<std::pair<ListenAddress, std::string>> cases = {
        {compiled_default_listen_address(), "0.0.0.0:8884"},
        {v4("255.255.255.255", 65535), "255.255.255.255:65535"},
        {v4("127.0.0.1", 0), "127.0.0.1:0"},
        {v4("10.20.100.9", 100), "10.20.100.9:100"},
        {ipv6_groups({0, 0, 0, 0, 0, 0, 0, 0}), "[::]:80"},
        {ipv6_groups({0, 0, 0, 0, 0, 0, 0, 1}), "[::1]:80"},
        {ipv6_groups({1, 0, 0, 0, 0, 0, 0, 0}), "[1::]:80"},
        {ipv6_groups({0, 0, 1, 0, 0, 0, 0, 1}), "[0:0:1::1]:80"},
        {ipv6_groups({1, 0, 0, 2, 0, 0, 3, 4}), "[1::2:0:0:3:4]:80"},
        {ipv6_groups({1, 0, 2, 3, 4, 5, 6, 7}), "[1:0:2:3:4:5:6:7]:80"},
        {ipv6_groups({0x2001, 0x0DB8, 0x00AB, 1, 2, 3, 4, 5}), "[2001:db8:ab:1:2:3:4:5]:80"},
        {ipv6_groups({0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}), "[::ffff:1.2.3.4]:80"},
        {ipv6_groups({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "[::102:304]:80"},
        {scoped, "[fe80::1]:80"},
    };
    for (const auto& [address, text] : cases) EXPECT_EQ(address_text(address), text);
}

}  // namespace
}  // namespace sitepack
