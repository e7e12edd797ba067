#pragma once
// Text between the program's UTF-8 and a platform's UTF-16 (names, the
// command line). A UTF-16 name
// need not be valid UTF-16: an unpaired surrogate is encoded on its own as a
// three-byte sequence (WTF-8), so every name converts back unchanged.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/little_endian.h"
#include "base/result.h"

namespace sitepack {

inline void append_wtf8(std::u16string_view units, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t code = units[i];
        const bool high = code >= 0xD800 && code <= 0xDBFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
}

inline std::string wtf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    append_wtf8(units, out);
    return out;
}

// The UTF-16 units stored little-endian in `bytes`, as a platform's records
// hold names; an odd last byte is not a unit and is left out.
inline std::u16string utf16_from_little_endian(std::span<const std::uint8_t> bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(load_u16_le(bytes, 2 * i));
    return units;
}

// The UTF-16 form of a WTF-8 text. Fails with InvalidWtf8 on anything that
// append_wtf8 cannot have produced: stray or missing continuation bytes,
// overlong forms, code points above U+10FFFF, and a surrogate pair written as
// two three-byte sequences.
inline Result<std::u16string> utf16_from_wtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    bool previous_was_high_surrogate = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07u, least = 0x10000;
        } else {
            return ErrorCode::InvalidWtf8;
        }
        if (text.size() - i < length) return ErrorCode::InvalidWtf8;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return ErrorCode::InvalidWtf8;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF) return ErrorCode::InvalidWtf8;
        const bool low = code >= 0xDC00 && code <= 0xDFFF;
        if (low && previous_was_high_surrogate) return ErrorCode::InvalidWtf8;
        previous_was_high_surrogate = code >= 0xD800 && code <= 0xDBFF;
        if (code >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

}  // namespace sitepack
