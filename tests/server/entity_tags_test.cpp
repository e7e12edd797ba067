/*
 * Tests EntityTags, which holds one quoted tag per position of a PathMap view, each tag derived
 * from that position's value bytes by entity_tag_of. A fixture builds a map of 202 files, two of
 * them with equal bytes. The tests fetch tags from many threads at once, or beside a TagWarmer
 * that fills them in the background, and compare every one with the tag computed directly. They
 * also check that equal bytes share a tag and that an empty map has no tags.
 */
#include "server/entity_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bundle/path_map.h"

namespace sitepack {
namespace {

// Turns a fixed-size tag result into a string for comparison. On an error result it records a
// failure and returns an empty string, so callers need no check of their own.
std::string text_of(const Result<std::array<char, EntityTags::kTagLength>>& text) {
    EXPECT_TRUE(text.ok());
    return text ? std::string(text->data(), text->size()) : std::string();
}

// The first 16 bytes of the SHA-256 digest, base64url without padding, quoted.
TEST(EntityTags, ATagIsMadeOfTheBytesDigest) {
    EXPECT_EQ(text_of(entity_tag_of(ByteSlice::of("abc"))), "\"ungWv48Bz-pBQUDeXa4iIw\"");
    // An empty slice still gets a full tag, since the digest of no bytes is defined.
    EXPECT_EQ(text_of(entity_tag_of(ByteSlice{})), "\"47DEQpj8HBSa-_TImW-5JA\"");
}

class EntityTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sizes grow by 37 bytes per file (0, 37, 74, …) and the fill letter cycles through the
        // alphabet, so neighbouring files differ; file 0 is empty.
        for (int i = 0; i < 200; ++i) contents_.push_back(std::string(static_cast<std::size_t>(i * 37), 'a' + i % 26));
        // Two files with equal bytes under different keys show that a tag depends only on the
        // bytes.
        contents_.push_back("same bytes");
        contents_.push_back("same bytes");
        for (std::size_t i = 0; i < contents_.size(); ++i) keys_.push_back("/file" + std::to_string(i));
        std::vector<SlicePair> pairs;
        for (std::size_t i = 0; i < contents_.size(); ++i) {
            pairs.push_back({ByteSlice::of(keys_[i]), ByteSlice::of(contents_[i])});
        }
        // The tests reach bytes through map_'s positions rather than through contents_ indices, so
        // they do not depend on the order the map keeps entries in.
        Result<PathMap> built = build_path_map(pairs);
        ASSERT_TRUE(built.ok());
        map_ = std::move(*built);
    }

    // What every position's tag must be.
    std::vector<std::string> expected() const {
        std::vector<std::string> tags;
        // Computes each tag straight from the bytes, without EntityTags, as the reference the
        // shared tags are checked against.
        for (std::uint32_t i = 0; i < map_.count(); ++i) tags.push_back(text_of(entity_tag_of(map_.view().value(i))));
        return tags;
    }

    std::vector<std::string> contents_;
    std::vector<std::string> keys_;
    PathMap map_;
};

// Loops ask for tags from their own threads at once: each gets the tag of
// the bytes, whichever thread computed it.
TEST_F(EntityTagsTest, ThreadsAskingAtOnceAllGetTheTagOfTheBytes) {
    Result<EntityTags> tags = EntityTags::for_files(map_.view());
    ASSERT_TRUE(tags.ok());
    const std::vector<std::string> want = expected();
    std::vector<std::vector<std::string>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // With 202 positions, and 7 sharing no factor with 202, (i * 7 + t) % 202 visits each
        // position once per thread. Each thread starts at a different place, so threads ask for
        // overlapping tags at overlapping moments.
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < tags->count(); ++i) {
                const std::uint32_t position = (i * 7 + static_cast<std::uint32_t>(t)) % tags->count();
                const std::optional<std::string_view> tag = tags->tag(position);
                // Appending the position means a correct tag returned for the wrong position still
                // shows up as a mismatch.
                seen[t].push_back(tag ? std::string(*tag) + "@" + std::to_string(position) : "none");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < seen.size(); ++t) {
        for (std::uint32_t i = 0; i < tags->count(); ++i) {
            const std::uint32_t position = (i * 7 + static_cast<std::uint32_t>(t)) % tags->count();
            EXPECT_EQ(seen[t][i], want[position] + "@" + std::to_string(position));
        }
    }
    // The same bytes give the same tag, whatever the key; other bytes another.
    std::vector<std::uint32_t> same;
    for (std::uint32_t i = 0; i < map_.count(); ++i) {
        if (map_.view().value(i).view() == "same bytes") same.push_back(i);
    }
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(*tags->tag(same[0]), *tags->tag(same[1]));
    // Only neighbouring positions are compared: this checks that distinct bytes give distinct tags
    // without comparing every pair.
    for (std::uint32_t i = 0; i + 1 < map_.count(); ++i) {
        if (map_.view().value(i) != map_.view().value(i + 1)) {
            EXPECT_NE(*tags->tag(i), *tags->tag(i + 1)) << i;
        }
    }
}

// The warming thread computes every tag while others ask for them too.
TEST_F(EntityTagsTest, WarmingComputesEveryTagBesideAskingLoops) {
    Result<EntityTags> tags = EntityTags::for_files(map_.view());
    ASSERT_TRUE(tags.ok());
    const std::vector<std::string> want = expected();
    {
        const TagWarmer warmer(*tags);
        // Every third tag is asked for while the warmer runs, so asking and warming can race on
        // the same positions.
        for (std::uint32_t i = 0; i < tags->count(); i += 3) EXPECT_EQ(*tags->tag(i), want[i]) << i;
    }
    for (std::uint32_t i = 0; i < tags->count(); ++i) EXPECT_EQ(*tags->tag(i), want[i]) << i;
    // A stopped warmer computes nothing more; asking still does.
    Result<EntityTags> fresh = EntityTags::for_files(map_.view());
    ASSERT_TRUE(fresh.ok());
    // The stop flag is already set before warm starts, so the correct tag for position 5 has to
    // come from the tag call itself.
    const std::atomic<bool> stop{true};
    fresh->warm(stop);
    EXPECT_EQ(*fresh->tag(5), want[5]);
}

TEST(EntityTags, AnEmptyMapHasNoTags) {
    const PathMap empty;
    Result<EntityTags> tags = EntityTags::for_files(empty.view());
    ASSERT_TRUE(tags.ok());
    EXPECT_EQ(tags->count(), 0u);
    // Constructing and destroying a warmer over zero tags must finish without failing or hanging.
    const TagWarmer warmer(*tags);
}

}  // namespace
}  // namespace sitepack
