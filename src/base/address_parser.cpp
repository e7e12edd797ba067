/*
 * Turns the text of the port and address options into numbers and a ListenAddress. parse_port
 * splits off a sign, then a base prefix, and hands the digits to the shared number parser with a
 * ceiling of 65535. parse_address maps "localhost" to the loopback quad, tries the strict
 * dotted-quad reader first and sends anything it refuses to the IPv6 path. That path splits off a
 * "%" scope and reads the groups around an optional "::" (or the ::ffff: mapped form) into 16
 * bytes. Last of all it resolves the scope, as a number or through the interface lookup the caller
 * passes in.
 */
#include "base/address_parser.h"

#include <array>
#include <string>

#include "base/ascii.h"
#include "base/number_parse.h"

namespace sitepack {
namespace {

// Splits off a 0x / 0o / 0b prefix (only when at least 3 characters) and
// returns the base.
unsigned take_base_prefix(std::string_view& text) {
    // The length check keeps a bare "0x" or "0b" as base 10, so it is read as decimal digits
    // instead of becoming an empty hexadecimal text. Example: "0x1F90" leaves "1F90" and base 16.
    if (text.size() >= 3 && text[0] == '0') {
        switch (text[1]) {
            case 'x':
            case 'X': text.remove_prefix(2); return 16;
            case 'o':
            case 'O': text.remove_prefix(2); return 8;
            case 'b':
            case 'B': text.remove_prefix(2); return 2;
            default: break;
        }
    }
    return 10;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t part = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Checking part == 4 before the write refuses a fifth piece, as in "1.2.3.4.5", so bytes
        // is never written past its end; an empty piece catches doubled and trailing dots.
        if (part == 4 || piece.empty() || piece.size() > 3) return std::nullopt;
        if (piece.size() > 1 && piece[0] == '0') return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        bytes[part++] = static_cast<std::uint8_t>(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Fewer than four pieces, as in "1.2.3", end here.
    if (part != 4) return std::nullopt;
    return bytes;
}

bool is_hex_digit(char c) { return digit_value(c) >= 0 && digit_value(c) < 16; }

// One group of hexadecimal digits; leading zeros are fine as long as the
// value never needs more than 16 bits.
std::optional<std::uint16_t> parse_group(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        // The check comes before the multiply, so a fifth significant digit is refused: after
        // "1000" the value is 0x1000 and any further digit fails. "0000ffff" still passes because
        // its leading zeros keep the value below 0x1000.
        if (!is_hex_digit(c) || value >= 0x1000) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit_value(c));
    }
    return static_cast<std::uint16_t>(value);
}

// Groups separated by single ":"; an empty text is no groups.
bool parse_group_list(std::string_view text, std::array<std::uint16_t, 8>& groups, std::size_t& count) {
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const auto group =
            parse_group(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        // count is not reset, so groups are appended after any the caller already holds, and the
        // count == 8 check refuses a ninth. A leading, trailing or doubled ":" gives an empty
        // group, which parse_group refuses.
        if (!group || count == 8) return false;
        groups[count++] = *group;
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

// A scope may use ASCII letters, digits and "-", ".", "_", "~"; a second "%" is among the refused
// characters.
bool is_scope_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A scope that looks like a number is one, even when its value is refused.
bool is_decimal_scope(std::string_view text) { return is_separated_number(split_sign(text).digits, 10); }

// An IPv6 address in network byte order; mapped marks the ::ffff:a.b.c.d form, which parse_ipv6
// refuses when a scope is given.
struct Ipv6Text {
    std::array<std::uint8_t, 16> bytes{};
    bool mapped = false;
};

// The address part of an IPv6 text (no scope).
std::optional<Ipv6Text> parse_ipv6_address(std::string_view text) {
    Ipv6Text result;
    std::array<std::uint16_t, 8> head{}, tail{};
    std::size_t head_count = 0, tail_count = 0;

    // Only the first "::" splits the text; a second one leaves an empty group in the tail, so
    // "1::2::3" fails there.
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        // Without "::" all eight groups must be present; a dotted quad here fails as a group, so
        // the mapped form is only read after "::".
        if (!parse_group_list(text, head, head_count) || head_count != 8) return std::nullopt;
        for (std::size_t i = 0; i < 8; ++i) {
            result.bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
            result.bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
        }
        return result;
    }

    const std::string_view before = text.substr(0, gap);
    std::string_view after = text.substr(gap + 2);
    if (!parse_group_list(before, head, head_count)) return std::nullopt;

    if (after.find('.') != std::string_view::npos) {
        // IPv4-mapped: "ffff" as the only group after "::", then a dotted quad.
        const std::size_t colon = after.find(':');
        // The text after "::" must hold exactly one ":", between the marker group and the quad.
        if (colon == std::string_view::npos || after.find(':', colon + 1) != std::string_view::npos)
            return std::nullopt;
        const auto marker = parse_group(after.substr(0, colon));
        const auto quad = parse_ipv4(after.substr(colon + 1));
        if (!marker || *marker != 0xFFFF || !quad || head_count > 5) return std::nullopt;
        for (std::size_t i = 0; i < head_count; ++i) {
            result.bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
            result.bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
        }
        result.bytes[10] = 0xFF;
        result.bytes[11] = 0xFF;
        for (int i = 0; i < 4; ++i) result.bytes[12 + i] = (*quad)[i];
        result.mapped = true;
        return result;
    }

    if (!parse_group_list(after, tail, tail_count)) return std::nullopt;
    // "::" must stand for at least one zero group, so head and tail together hold at most seven.
    if (head_count + tail_count > 7) return std::nullopt;
    for (std::size_t i = 0; i < head_count; ++i) {
        result.bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        result.bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
    }
    for (std::size_t i = 0; i < tail_count; ++i) {
        // Tail groups are right-aligned: for "2001:db8::1" the tail count is 1, so group 1 goes to
        // slot 7 (bytes 14 and 15) and slots 2 to 6 stay zero.
        const std::size_t slot = 8 - tail_count + i;
        result.bytes[2 * slot] = static_cast<std::uint8_t>(tail[i] >> 8);
        result.bytes[2 * slot + 1] = static_cast<std::uint8_t>(tail[i]);
    }
    return result;
}

Result<ListenAddress> parse_ipv6(std::string_view text, std::uint16_t port, InterfaceIndexLookup find_interface) {
    std::string_view address_part = text;
    std::string_view scope;
    bool has_scope = false;
    // Only the first "%" splits. The address must end in a hex digit, so "fe80::%1" is refused
    // because its last group is empty. The scope must be 1 to 29 allowed characters.
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
        address_part = text.substr(0, percent);
        scope = text.substr(percent + 1);
        has_scope = true;
        if (address_part.empty() || !is_hex_digit(address_part.back())) return ErrorCode::InvalidIPAddressFormat;
        if (scope.empty() || scope.size() > 29) return ErrorCode::InvalidIPAddressFormat;
        for (char c : scope) {
            if (!is_scope_character(c)) return ErrorCode::InvalidIPAddressFormat;
        }
    }

    const auto parsed = parse_ipv6_address(address_part);
    // The mapped form carries no scope.
    if (!parsed || (parsed->mapped && has_scope)) return ErrorCode::InvalidIPAddressFormat;

    std::uint32_t scope_id = 0;
    if (has_scope) {
        if (is_decimal_scope(scope)) {
            // A decimal scope is bounded to 32 bits; one that looks numeric but is too large is a
            // format error and never reaches the name lookup.
            const auto value = parse_separated_number(split_sign(scope), 10, 0xFFFFFFFF);
            if (!value) return ErrorCode::InvalidIPAddressFormat;
            scope_id = static_cast<std::uint32_t>(*value);
        } else {
            // Only now, with the rest of the text known to be good, is a
            // scope name that names no interface the one fault.
            const std::string name(scope);
            scope_id = find_interface(name.c_str());
            if (scope_id == 0) return ErrorCode::InterfaceNotFound;
        }
    }

    // The flow information at bytes 4 to 7 stays zero from construction; the 16 address bytes go
    // to offset 8 and the scope id to offset 24.
    ListenAddress address;
    address.set_family(kFamilyIpv6);
    address.set_port(port);
    for (int i = 0; i < 16; ++i) address.bytes[8 + i] = parsed->bytes[i];
    address.set_scope_id(scope_id);
    return address;
}

}  // namespace

// The sign is split first and the prefix is taken from the digits after it, so "+0x22B4" gives
// 8884.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    SignedDigits number = split_sign(text);
    const unsigned radix = take_base_prefix(number.digits);
    const auto value = parse_separated_number(number, radix, 65535);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

Result<ListenAddress> parse_address(std::string_view text, std::uint16_t port, InterfaceIndexLookup find_interface) {
    if (text.empty()) return ErrorCode::InvalidIPAddressFormat;
    // The one name taken without a lookup: it always means this machine.
    if (equals_ignoring_ascii_case(text, "localhost")) text = "127.0.0.1";
    if (const auto quad = parse_ipv4(text)) {
        ListenAddress address;
        address.set_family(kFamilyIpv4);
        address.set_port(port);
        // IPv4 bytes sit at offset 4, behind family and port; the remaining bytes stay zero.
        for (int i = 0; i < 4; ++i) address.bytes[4 + i] = (*quad)[i];
        return address;
    }
    return parse_ipv6(text, port, find_interface);
}

}  // namespace sitepack
