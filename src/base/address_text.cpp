#include "base/address_text.h"

namespace sitepack {
namespace {

// "00" to "99": decimal digits are produced two at a time.
constexpr char kDigitPairs[] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void append_hex(std::string& out, std::uint16_t value) {
    constexpr char kHex[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned nibble = (value >> shift) & 0xF;
        if (nibble != 0 || started || shift == 0) {
            out.push_back(kHex[nibble]);
            started = true;
        }
    }
}

void append_dotted_quad(std::string& out, const std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) {
        if (i != 0) out.push_back('.');
        append_decimal(out, bytes[i]);
    }
}

bool is_ipv4_mapped(const std::uint8_t* bytes) {
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0) return false;
    }
    return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

void append_ipv6_groups(std::string& out, const std::uint8_t* bytes) {
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);

    // The longest run of zero groups; among equal runs the first one wins.
    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0) ++end;
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        i = end;
    }
    if (best_length < 2) best_start = -1;

    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The group before the run has written its own ":" already.
            out += (i == 0) ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        append_hex(out, groups[i]);
        if (i != 7) out.push_back(':');
    }
}

}  // namespace

void append_decimal(std::string& out, std::uint64_t value) {
    char digits[20];
    std::size_t start = sizeof(digits);
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        digits[--start] = kDigitPairs[pair + 1];
        digits[--start] = kDigitPairs[pair];
    }
    if (value < 10) {
        digits[--start] = static_cast<char>('0' + value);
    } else {
        digits[--start] = kDigitPairs[value * 2 + 1];
        digits[--start] = kDigitPairs[value * 2];
    }
    out.append(digits + start, sizeof(digits) - start);
}

std::string address_text(const ListenAddress& address) {
    std::string out;
    if (address.family() == kFamilyIpv4) {
        append_dotted_quad(out, address.ipv4_bytes());
    } else {
        const std::uint8_t* bytes = address.ipv6_bytes();
        out.push_back('[');
        if (is_ipv4_mapped(bytes)) {
            out += "::ffff:";
            append_dotted_quad(out, bytes + 12);
        } else {
            append_ipv6_groups(out, bytes);
        }
        out.push_back(']');
    }
    out.push_back(':');
    append_decimal(out, address.port());
    return out;
}

}  // namespace sitepack
