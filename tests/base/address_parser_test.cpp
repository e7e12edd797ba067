/*
 * Checks parse_port and parse_address against tables of cases. parse_port reads decimal, or hex,
 * octal and binary after a prefix, with underscore separators and an optional sign. parse_address
 * turns IPv4, localhost and IPv6 text plus a port into a 28-byte address record. A non-numeric
 * IPv6 scope is resolved through the lookup function passed in. Each failing case also names the
 * error code it must report.
 */
#include "base/address_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/process.h"

namespace sitepack {
namespace {

// 0x1f90 is 1*4096 + 15*256 + 9*16 = 8080, and 0o17620 is 4096 + 3584 + 384 + 16 = 8080. A minus
// sign is allowed only when the value is zero. Underscores must sit between digits and not right
// after a prefix. 65536 is one past the largest port.
TEST(PortParser, AcceptsBasesSeparatorsAndSigns) {
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
        {"8080", 8080},
        {"+8080", 8080},
        {"0x1f90", 8080},
        {"0X1F90", 8080},
        {"0o17620", 8080},
        {"0b1111110010000", 8080},
        {"8_080", 8080},
        {"8__0_80", 8080},
        {"0", 0},
        {"65535", 65535},
        {"007", 7},
        {"-0", 0},
        {"-0_0", 0},
        {"-0x0", 0},
        {"-000", 0},
        {"0x_1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"_8080", std::nullopt},
        {"8080_", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"-0_", std::nullopt},
        {"-_0", std::nullopt},
        {"0x", std::nullopt},
        {"0x1g", std::nullopt},
        {"0b2", std::nullopt},
        {"0o8", std::nullopt},
        {"80 ", std::nullopt},
        {"8a", std::nullopt},
        {"++1", std::nullopt},
        {"+-0", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_port(text), expected) << "port text: " << text;
}

struct AddressCase {
    std::string text;
    std::vector<std::uint8_t> bytes;  // the 28 bytes, or empty when the parse must fail
    // A failing case expects InvalidIPAddressFormat unless it names another code.
    ErrorCode error = ErrorCode::InvalidIPAddressFormat;
};

// Builds the expected IPv6 record: family and port bytes, four zero bytes, the sixteen address
// bytes, then the scope id lowest byte first, so scope 42 adds 42, 0, 0, 0.
std::vector<std::uint8_t> ipv6_bytes(std::vector<std::uint8_t> address16, std::uint32_t scope = 0) {
    // Port 80 is stored high byte first, as 0 then 80, in both address forms.
    std::vector<std::uint8_t> bytes = {23, 0, 0, 80, 0, 0, 0, 0};
    for (std::uint8_t byte : address16) bytes.push_back(byte);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(scope >> (8 * i)));
    return bytes;
}

TEST(AddressParser, ParsesIpv4AndIpv6Forms) {
    std::vector<std::uint8_t> z(16, 0);
    std::vector<std::uint8_t> loopback(16, 0);
    loopback[15] = 1;
    std::vector<std::uint8_t> one_gap(16, 0);
    one_gap[1] = 1;
    std::vector<std::uint8_t> eight = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    std::vector<std::uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 0, 1};
    std::vector<std::uint8_t> link_local(16, 0);
    link_local[0] = 0xFE;
    link_local[1] = 0x80;
    link_local[15] = 1;
    std::vector<std::uint8_t> middle = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab};

    const std::vector<AddressCase> cases = {
        {"127.0.0.1", {2, 0, 0, 80, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"localhost", {2, 0, 0, 80, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"LocalHost", {2, 0, 0, 80, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"0.0.0.0", {2, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"255.255.255.255",
         {2, 0, 0, 80, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"::", ipv6_bytes(z)},
        {"::1", ipv6_bytes(loopback)},
        {"1::", ipv6_bytes(one_gap)},
        {"00001::", ipv6_bytes(one_gap)},
        {"1:2:3:4:5:6:7:8", ipv6_bytes(eight)},
        {"1:2:3:4::5:6:7", ipv6_bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 5, 0, 6, 0, 7})},
        {"2001:DB8::aB", ipv6_bytes(middle)},
        {"::ffff:192.168.0.1", ipv6_bytes(mapped)},
        {"::FFFF:192.168.0.1", ipv6_bytes(mapped)},
        {"fe80::1%3", ipv6_bytes(link_local, 3)},
        {"fe80::1%4_2", ipv6_bytes(link_local, 42)},
        {"fe80::1%-0", ipv6_bytes(link_local, 0)},
        {"fe80::1%4294967295", ipv6_bytes(link_local, 0xFFFFFFFFu)},
        // Failures.
        {"", {}},
        {"localhost.", {}},
        {"localhost:80", {}},
        {"local host", {}},
        {"example.com", {}},
        {"256.1.1.1", {}},
        {"1.2.3", {}},
        {"1.2.3.4.5", {}},
        {"01.2.3.4", {}},
        {"1..2.3", {}},
        {"1.2.3.4 ", {}},
        {"[::1]", {}},
        {"1:2:3:4:5:6:7:8:9", {}},
        {"1:2:3", {}},
        {":1:2:3:4:5:6:7:8", {}},
        {"1:2:3:4:5:6:7:", {}},
        {"1::2::3", {}},
        {":::", {}},
        {"1:::2", {}},
        {"12345::", {}},
        {"1:2:3:4::5:6:7:8", {}},
        {"g::", {}},
        {"::ffff:192.168.0.1%1", {}},
        {"::1.2.3.4", {}},
        {"::ffff:1.2.3", {}},
        {"::ffff:256.1.1.1", {}},
        {"1.2.3.4::", {}},
        {"fe80::%1", {}},
        {"fe80::1%", {}},
        {"fe80::1%4294967296", {}},
        {"fe80::1%-1", {}},
        {"fe80::1%a b", {}},
        {"fe80::1%+4", {}},
        {"fe80::1%4_", {}, ErrorCode::InterfaceNotFound},
        {"fe80::1%" + std::string(30, 'x'), {}},
        // A well-formed scope name of at most 29 characters that names no interface.
        {"fe80::1%" + std::string(29, 'x'), {}, ErrorCode::InterfaceNotFound},
        {"fe80::1%nosuchif0", {}, ErrorCode::InterfaceNotFound},
    };
    // A scope that is not a well-formed number, such as '4_', is taken as an interface name and so
    // fails with InterfaceNotFound, while a 30-character name fails as a format error.
    for (const AddressCase& c : cases) {
        const auto parsed = parse_address(c.text, 80, platform::interface_name_to_index);
        if (c.bytes.empty()) {
            ASSERT_FALSE(parsed) << "must fail: " << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        } else {
            // Printing the error name shows why an expected parse failed.
            ASSERT_TRUE(parsed) << "must parse: " << c.text << " (" << error_name(parsed.error()) << ")";
            // All 28 bytes are compared, so a stray byte anywhere in the record fails the case.
            EXPECT_EQ(std::vector<std::uint8_t>(parsed->bytes.begin(), parsed->bytes.end()), c.bytes) << c.text;
        }
    }
}

}  // namespace
}  // namespace sitepack
