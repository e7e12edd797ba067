/*
 * Formats a ListenAddress as text: IPv4 as a dotted quad, IPv6 in brackets, either way followed by
 * ":" and the decimal port. An IPv6 address whose first ten bytes are zero and next two are FF is
 * written in the ::ffff: dotted form. Any other IPv6 address is written as eight hexadecimal
 * groups, with the longest run of two or more zero groups shortened to "::".
 */
#include "base/address_text.h"

#include "base/number_format.h"

namespace sitepack {
namespace {

void append_dotted_quad(std::string& out, const std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) {
        if (i != 0) out.push_back('.');
        out += format_decimal(bytes[i]).view();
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
    // Each group is built big-endian from a byte pair.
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
        // The strict ">" keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes
        // "2001:db8::1:0:0:1".
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        i = end;
    }
    // A lone zero group is written out, not shortened.
    if (best_length < 2) best_start = -1;

    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The group before the run has written its own ":" already.
            out += (i == 0) ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += format_hexadecimal(groups[i]).view();
        if (i != 7) out.push_back(':');
    }
}

}  // namespace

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
    out += format_decimal(address.port()).view();
    return out;
}

}  // namespace sitepack
