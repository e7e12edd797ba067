#pragma once
// The 28-byte socket address that a generated executable listens on. It is
// stored verbatim in the record at the start of `z_fdata`, so its layout is a
// stored format: family u16 little-endian (2 = IPv4, 23 = IPv6), port u16 in
// network byte order, then for IPv4 the 4 address bytes (and zeros), for IPv6
// the flow information (0), the 16 address bytes and the scope id (u32 LE).

#include <array>
#include <cstdint>

#include "base/little_endian.h"

namespace sitepack {

inline constexpr std::uint16_t kFamilyIpv4 = 2;
inline constexpr std::uint16_t kFamilyIpv6 = 23;
inline constexpr std::uint16_t kCompiledDefaultPort = 8884;

struct ListenAddress {
    std::array<std::uint8_t, 28> bytes{};

    std::uint16_t family() const { return load_u16_le(bytes, 0); }
    void set_family(std::uint16_t family) { store_u16_le(bytes, 0, family); }
    std::uint16_t port() const { return static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]); }
    void set_port(std::uint16_t port) {
        bytes[2] = static_cast<std::uint8_t>(port >> 8);
        bytes[3] = static_cast<std::uint8_t>(port);
    }
    // IPv4: the four address bytes at offset 4.
    const std::uint8_t* ipv4_bytes() const { return bytes.data() + 4; }
    // IPv6: the sixteen address bytes at offset 8.
    const std::uint8_t* ipv6_bytes() const { return bytes.data() + 8; }
    std::uint32_t scope_id() const { return load_u32_le(bytes, 24); }
    void set_scope_id(std::uint32_t id) { store_u32_le(bytes, 24, id); }

    friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};
static_assert(sizeof(ListenAddress) == 28);

// 0.0.0.0 port 8884: 02 00 22 B4 followed by 24 zero bytes.
inline ListenAddress compiled_default_listen_address() {
    ListenAddress address;
    address.set_family(kFamilyIpv4);
    address.set_port(kCompiledDefaultPort);
    return address;
}

}  // namespace sitepack
