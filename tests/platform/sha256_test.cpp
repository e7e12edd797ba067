#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sitepack::platform {
namespace {

std::string hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xf]);
    }
    return text;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct KnownDigest {
    std::string_view input;
    std::string_view digest;
};

// Published test vectors: the empty message, "abc", and the two-block
// message whose padding spills into a second block.
constexpr KnownDigest known_digests[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha256, OneCallGivesTheKnownDigests) {
    for (const KnownDigest& known : known_digests) {
        Result<Sha256Digest> digest = sha256(bytes_of(known.input));
        ASSERT_TRUE(digest) << error_name(digest.error());
        EXPECT_EQ(hex(*digest), known.digest) << '"' << known.input << '"';
    }
}

// Every way of cutting the input into pieces (empty pieces included) gives
// the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    for (const KnownDigest& known : known_digests) {
        for (std::size_t cut = 0; cut <= known.input.size(); ++cut) {
            Result<Sha256Hasher> hasher = Sha256Hasher::start();
            ASSERT_TRUE(hasher) << error_name(hasher.error());
            ASSERT_TRUE(hasher->add(bytes_of(known.input.substr(0, cut))));
            ASSERT_TRUE(hasher->add({}));
            ASSERT_TRUE(hasher->add(bytes_of(known.input.substr(cut))));
            Result<Sha256Digest> digest = hasher->finish();
            ASSERT_TRUE(digest) << error_name(digest.error());
            EXPECT_EQ(hex(*digest), known.digest) << '"' << known.input << "\" cut at " << cut;
        }
    }
}

// A million 'a's, the long published vector, fed in uneven pieces that cross
// the 64-byte block boundaries, and in one call.
TEST(Sha256, LongInputInUnevenPiecesMatchesOneCall) {
    const std::vector<std::uint8_t> million(1000000, 'a');
    constexpr std::string_view expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

    Result<Sha256Digest> whole = sha256(million);
    ASSERT_TRUE(whole) << error_name(whole.error());
    EXPECT_EQ(hex(*whole), expected);

    Result<Sha256Hasher> hasher = Sha256Hasher::start();
    ASSERT_TRUE(hasher) << error_name(hasher.error());
    std::span<const std::uint8_t> rest(million);
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 7) {
        const std::size_t taken = std::min(piece, rest.size());
        ASSERT_TRUE(hasher->add(rest.first(taken)));
        rest = rest.subspan(taken);
    }
    Result<Sha256Digest> pieced = hasher->finish();
    ASSERT_TRUE(pieced) << error_name(pieced.error());
    EXPECT_EQ(hex(*pieced), expected);
}

// Two hashers at once keep their states apart, and a moved hasher goes on
// where the original stood.
TEST(Sha256, HashersAreIndependentAndMovable) {
    Result<Sha256Hasher> first = Sha256Hasher::start();
    Result<Sha256Hasher> second = Sha256Hasher::start();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->add(bytes_of("ab")));
    ASSERT_TRUE(second->add(bytes_of("abcdbcdecdefdefgefghfghighijhijk")));
    Sha256Hasher moved = std::move(*first);
    ASSERT_TRUE(moved.add(bytes_of("c")));
    ASSERT_TRUE(second->add(bytes_of("ijkljklmklmnlmnomnopnopq")));
    Result<Sha256Digest> abc = moved.finish();
    Result<Sha256Digest> long_message = second->finish();
    ASSERT_TRUE(abc && long_message);
    EXPECT_EQ(hex(*abc), known_digests[1].digest);
    EXPECT_EQ(hex(*long_message), known_digests[2].digest);
}

}  // namespace
}  // namespace sitepack::platform
