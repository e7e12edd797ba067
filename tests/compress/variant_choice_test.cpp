/*
 * Tests which compressed forms of a site file are kept. worthwhile_variants must return a gzip
 * form, followed by a brotli form when brotli is built in. Each form must save at least a tenth
 * and decode back to the exact file. Decoding uses zlib directly and brotli_decode, always with
 * one spare byte of room.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress/brotli_decoding.h"
#include "compress/variant_choice.h"
#include "compress/variant_encoders.h"

namespace sitepack {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Repeats a list line whose number cycles through 0 to 96, so the text compresses well. It is then
// cut to exactly `size` bytes, possibly mid-line.
std::vector<std::uint8_t> page_text(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "<li>entry " + std::to_string(i % 97) + " of the index</li>\n";
    text.resize(size);
    return bytes_of(text);
}

// The fixed seed makes the noise identical on every run, and each generator output keeps only its
// low byte.
std::vector<std::uint8_t> noise(std::size_t size) {
    std::mt19937 generator(21);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// zlib's inflate, told to expect the gzip wrapper (window bits 15 + 16).
std::vector<std::uint8_t> gunzip(const std::vector<std::uint8_t>& encoded, std::size_t expected_size) {
    // The spare byte makes output longer than expected show up as a size mismatch rather than
    // fitting exactly.
    std::vector<std::uint8_t> decoded(expected_size + 1);
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    stream.next_in = const_cast<Bytef*>(encoded.data());
    stream.avail_in = static_cast<uInt>(encoded.size());
    stream.next_out = decoded.data();
    stream.avail_out = static_cast<uInt>(decoded.size());
    // All input and output space is given at once, so the stream must end in this single call.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
    // total_out is the length actually produced, so a failed or short inflate still hands the
    // caller bytes to compare.
    decoded.resize(stream.total_out);
    inflateEnd(&stream);
    return decoded;
}

std::vector<std::uint8_t> unbrotli(const std::vector<std::uint8_t>& encoded, std::size_t expected_size) {
    std::optional<std::vector<std::uint8_t>> decoded = brotli_decode(encoded, expected_size + 1);
    EXPECT_TRUE(decoded) << "not a whole brotli stream";
    // An empty result on failure makes the caller's comparison fail too, instead of throwing from
    // value().
    return decoded.value_or(std::vector<std::uint8_t>{});
}

std::vector<std::uint8_t> decode(const CompressedVariant& variant, std::size_t expected_size) {
    // Any suffix other than ".gz" is decoded as brotli.
    return variant.suffix == ".gz" ? gunzip(variant.bytes, expected_size) : unbrotli(variant.bytes, expected_size);
}

TEST(VariantChoice, EachKeptFormDecodesToTheFileAndSavesATenth) {
    const std::vector<std::vector<std::uint8_t>> files = {page_text(1024), page_text(200 * 1024),
                                                          bytes_of(std::string(70000, 'a'))};
    for (const std::vector<std::uint8_t>& file : files) {
        Result<std::vector<CompressedVariant>> variants = worthwhile_variants(file);
        ASSERT_TRUE(variants);
        std::vector<std::string> suffixes;
        for (const CompressedVariant& variant : *variants) {
            suffixes.emplace_back(variant.suffix);
            // This is compressed ≤ 0.9 × original in integers. For 1000 bytes, at most 900 may
            // remain, since 900 × 10 = 9000 ≤ 9000.
            EXPECT_LE(variant.bytes.size() * 10, file.size() * 9);
            EXPECT_EQ(decode(variant, file.size()), file) << variant.suffix << " of " << file.size() << " bytes";
        }
        // The order is checked as well as the set: gzip comes first.
        const std::vector<std::string> expected =
            brotli_is_built_in() ? std::vector<std::string>{".gz", ".br"} : std::vector<std::string>{".gz"};
        EXPECT_EQ(suffixes, expected);
    }
}

TEST(VariantChoice, NoiseGetsNoForm) {
    // Random bytes cannot shrink by a tenth, so the result is an empty list, not an error.
    Result<std::vector<CompressedVariant>> variants = worthwhile_variants(noise(16 * 1024));
    ASSERT_TRUE(variants);
    EXPECT_TRUE(variants->empty());
}

TEST(VariantChoice, TheGzipFormIsAGzipMemberAtBestCompression) {
    const std::vector<std::uint8_t> file = page_text(4096);
    Result<std::vector<std::uint8_t>> encoded = gzip_encode(file);
    ASSERT_TRUE(encoded);
    ASSERT_GE(encoded->size(), 10u);
    // These are gzip's two fixed identification bytes.
    EXPECT_EQ((*encoded)[0], 0x1f);
    EXPECT_EQ((*encoded)[1], 0x8b);
    EXPECT_EQ((*encoded)[8], 2) << "the header's flag for the slowest, best compression";
    EXPECT_EQ(gunzip(*encoded, file.size()), file);
}

TEST(VariantChoice, AnEmptyFileEncodesAndDecodes) {
    Result<std::vector<std::uint8_t>> encoded = gzip_encode({});
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(gunzip(*encoded, 0).empty());
    if (brotli_is_built_in()) {
        Result<std::vector<std::uint8_t>> brotli = brotli_encode({});
        ASSERT_TRUE(brotli);
        EXPECT_TRUE(unbrotli(*brotli, 0).empty());
    } else {
        // Without brotli, encoding fails with CompressionFailed instead of producing a stream.
        EXPECT_EQ(brotli_encode({}).error(), ErrorCode::CompressionFailed);
    }
}

TEST(VariantChoice, TheTenthIsMeasuredExactly) {
    struct Case {
        std::uint64_t compressed, original;
        bool kept;
    };
    // 901 of 1000 fails because 9010 > 9000. An empty result from one byte passes (0 ≤ 9), while
    // one byte of one does not (10 > 9).
    const Case cases[] = {{900, 1000, true}, {901, 1000, false}, {0, 1, true}, {1, 1, false}, {9, 10, true}};
    for (const Case& c : cases) EXPECT_EQ(saves_enough(c.compressed, c.original), c.kept) << c.compressed;
}

}  // namespace
}  // namespace sitepack
