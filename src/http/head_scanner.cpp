/*
 * Locates the end of a request head with a six-state machine over CR, LF and other bytes.
 * scanner_feed_bytewise takes one table step per byte, while scanner_feed tests 16 or 4 bytes at
 * once whenever the state is start. A block becomes bit masks of its CR and LF bytes, and
 * search_block either finds the earliest LF LF or CR LF CR LF in them or sets the state left by
 * the block's tail, from which byte steps go on.
 */
#include "http/head_scanner.h"

#include <array>
#include <bit>

#include "base/little_endian.h"

namespace sitepack::http {
namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';

// Rows: state; columns: CR, LF, other byte.
constexpr std::array<std::array<ScannerState, 3>, 6> kTransitions = {{
    {ScannerState::AfterCr, ScannerState::AfterLf, ScannerState::Start},       // start
    {ScannerState::AfterCr, ScannerState::Finished, ScannerState::Start},      // after LF
    {ScannerState::AfterCr, ScannerState::AfterCrLf, ScannerState::Start},     // after CR
    {ScannerState::AfterCrLfCr, ScannerState::Finished, ScannerState::Start},  // after CR LF
    {ScannerState::AfterCr, ScannerState::Finished, ScannerState::Start},      // after CR LF CR
    {ScannerState::Finished, ScannerState::Finished, ScannerState::Finished},  // finished
}};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (auto& c : classes) c = 2;
    classes[kCr] = 0;
    classes[kLf] = 1;
    return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

// One bit per byte of the 8-byte word: set where the byte equals `wanted`
// (exact, no false positives from borrows).
std::uint32_t equal_mask8(std::uint64_t word, std::uint8_t wanted) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    const std::uint64_t diff = word ^ (0x0101010101010101ULL * wanted);
    // Adding 0x7f to a byte's low seven bits sets its top bit exactly when they are nonzero, and
    // it never carries into the next byte.
    const std::uint64_t high = ~(((diff & kLow7) + kLow7) | diff | kLow7);  // 0x80 where diff byte is 0
    // The multiply moves the 0x01 of byte k to bit 56 + k, so bit i of the result is byte i of the
    // little-endian word; matches in bytes 0 and 3 give 0b1001.
    return static_cast<std::uint32_t>(((high >> 7) * 0x0102040810204080ULL) >> 56);
}

std::uint32_t equal_mask4(std::uint32_t word, std::uint8_t wanted) {
    constexpr std::uint32_t kLow7 = 0x7f7f7f7fU;
    const std::uint32_t diff = word ^ (0x01010101U * wanted);
    const std::uint32_t high = ~(((diff & kLow7) + kLow7) | diff | kLow7);
    return (((high >> 7) * 0x10204080U) >> 28) & 0xfU;
}

// Given the CR and LF masks of a block entered in state start (bit i = byte
// i, `width` bytes), either the length up to the earliest terminator inside
// the block, or 0 with `state` set from the block's last three bytes.
std::size_t search_block(std::uint32_t cr, std::uint32_t lf, unsigned width, ScannerState& state) {
    // A terminator ending at bit i needs its earlier bytes at lower bits, and the shifts bring in
    // clear bits at 0; this is right only because the block began in state start.
    const std::uint32_t lf_lf = lf & (lf << 1);
    const std::uint32_t crlf_crlf = lf & (cr << 1) & (lf << 2) & (cr << 3);
    const std::uint32_t ends = lf_lf | crlf_crlf;
    if (ends != 0) {
        state = ScannerState::Finished;
        return static_cast<std::size_t>(std::countr_zero(ends)) + 1;
    }
    const auto bit = [](std::uint32_t mask, unsigned index) { return ((mask >> index) & 1U) != 0; };
    const unsigned last = width - 1;
    // The longest tail is tested first, as the table would reach it: CR LF CR, then CR LF, then a
    // lone CR or LF. A block ending in a letter, CR, LF leaves after CR LF.
    if (bit(cr, last) && bit(lf, last - 1) && bit(cr, last - 2)) {
        state = ScannerState::AfterCrLfCr;
    } else if (bit(lf, last) && bit(cr, last - 1)) {
        state = ScannerState::AfterCrLf;
    } else if (bit(cr, last)) {
        state = ScannerState::AfterCr;
    } else if (bit(lf, last)) {
        state = ScannerState::AfterLf;
    } else {
        state = ScannerState::Start;
    }
    return 0;
}

}  // namespace

// Indexes by the enum's numeric value, so those numbers must stay the table's row order.
ScannerState scanner_step(ScannerState state, std::uint8_t byte) {
    return kTransitions[static_cast<std::size_t>(state)][kByteClass[byte]];
}

std::size_t scanner_feed_bytewise(ScannerState& state, std::span<const std::uint8_t> bytes) {
    if (state == ScannerState::Finished) return 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        state = scanner_step(state, bytes[i]);
        if (state == ScannerState::Finished) return i + 1;
    }
    return bytes.size();
}

std::size_t scanner_feed(ScannerState& state, std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        if (state == ScannerState::Finished) return i;
        const std::size_t remaining = size - i;
        // A block can only begin in state start; other states take byte steps until they return
        // there. For "GET / HTTP/1.1" followed by CR LF CR LF, the first 16 bytes end in CR LF and
        // leave after CR LF, the last two are stepped, and the feed returns 18.
        if (state == ScannerState::Start && remaining >= 16) {
            const std::uint64_t low = load_u64_le(bytes, i);
            const std::uint64_t high = load_u64_le(bytes, i + 8);
            const std::uint32_t cr = equal_mask8(low, kCr) | equal_mask8(high, kCr) << 8;
            const std::uint32_t lf = equal_mask8(low, kLf) | equal_mask8(high, kLf) << 8;
            if ((cr | lf) == 0) {
                i += 16;
                continue;
            }
            const std::size_t end = search_block(cr, lf, 16, state);
            if (end != 0) return i + end;
            i += 16;
            continue;
        }
        if (state == ScannerState::Start && remaining >= 4) {
            const std::uint32_t word = load_u32_le(bytes, i);
            const std::uint32_t cr = equal_mask4(word, kCr);
            const std::uint32_t lf = equal_mask4(word, kLf);
            if ((cr | lf) != 0) {
                const std::size_t end = search_block(cr, lf, 4, state);
                if (end != 0) return i + end;
            }
            i += 4;
            continue;
        }
        state = scanner_step(state, bytes[i]);
        ++i;
        if (state == ScannerState::Finished) return i;
    }
    return size;
}

}  // namespace sitepack::http
