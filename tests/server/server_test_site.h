#pragma once
// A small site as a generated executable carries it: the two maps built from
// (path, bytes) pairs, serialised into a section image, copied to a fresh
// 4096-aligned buffer, relocated there and served from it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/path_index.h"
#include "bundle/path_map.h"
#include "bundle/section_image.h"
#include "server/entity_tags.h"
#include "server/routing.h"
#include "support/section_image_builder.h"

namespace sitepack::server_test {

class TestSite {
public:
    // Larger than what loopback socket buffers hold, so that a client that
    // stops reading and resets makes the server's send fail.
    static constexpr std::size_t kBigSize = 32 * 1024 * 1024;

    TestSite() {
        files_ = {
            {"/index.html", "<!doctype html><title>home</title><p>home</p>\n"},
            {"/docs/index.html", "<!doctype html><p>docs</p>\n"},
            {"/a b.html", "<p>a space in the name</p>\n"},
            {"/style.css", "p { color: rgb(1, 2, 3); }\n"},
            {"/empty.txt", ""},
            {"/data.unknown", std::string("\x00\x01\x02\xff", 4)},
            // What the framing tests hide in request bodies: answered, it would show.
            {"/app.js", "console.log('a request hidden in a body was answered');\n"},
            {"/big.bin", big_contents()},
        };
        aliases_ = {{"/", "/index.html"}, {"/docs", "/docs/index.html"}};

        std::vector<SlicePair> file_pairs, alias_pairs;
        for (const auto& [key, value] : files_) file_pairs.push_back({ByteSlice::of(key), ByteSlice::of(value)});
        for (const auto& [key, value] : aliases_) alias_pairs.push_back({ByteSlice::of(key), ByteSlice::of(value)});
        Result<PathMap> files = build_path_map(file_pairs);
        Result<PathMap> aliases = build_path_map(alias_pairs);
        EXPECT_TRUE(files.ok() && aliases.ok());
        if (!files.ok() || !aliases.ok()) return;
        Result<test_support::SectionImage> image = test_support::build_section_image(*files, *aliases, ListenAddress{});
        EXPECT_TRUE(image.ok());
        if (!image.ok()) return;

        // The section as the loader would map it: its own aligned memory.
        const std::span<const std::uint8_t> bytes = image->bytes();
        section_size_ = bytes.size();
        section_.reset(new (std::align_val_t{4096}) std::uint8_t[section_size_]);
        std::memcpy(section_.get(), bytes.data(), section_size_);
        relocate_section_image(section_.get());
        const EmbeddedBundle bundle = embedded_bundle(section_.get());
        Result<PathIndex> file_index = build_path_index(bundle.files);
        Result<PathIndex> alias_index = build_path_index(bundle.aliases);
        EXPECT_TRUE(file_index.ok() && alias_index.ok());
        if (!file_index.ok() || !alias_index.ok()) return;
        file_index_ = std::move(*file_index);
        alias_index_ = std::move(*alias_index);
        Result<EntityTags> tags = EntityTags::for_files(bundle.files);
        EXPECT_TRUE(tags.ok());
        if (!tags.ok()) return;
        tags_ = std::move(*tags);
        maps_ = SiteMaps{file_index_.view(), alias_index_.view(), false, &tags_};
    }

    // The entity tag answers for `target` carry.
    std::string tag(std::string_view target) const {
        const Result<std::array<char, EntityTags::kTagLength>> text = entity_tag_of(ByteSlice::of(file(target)));
        EXPECT_TRUE(text.ok());
        return text ? std::string(text->data(), text->size()) : std::string();
    }

    SiteMaps maps() const { return maps_; }

    // The stored bytes for a target after the alias step.
    const std::string& file(std::string_view target) const {
        std::string key(target);
        if (auto alias = aliases_.find(key); alias != aliases_.end()) key = alias->second;
        return files_.at(key);
    }

    bool inside_section(const std::uint8_t* address) const {
        return address >= section_.get() && address < section_.get() + section_size_;
    }

private:
    struct AlignedRelease {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
    };

    static std::string big_contents() {
        std::string bytes(kBigSize, '\0');
        std::uint32_t state = 12345;
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 24);
        }
        return bytes;
    }

    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> aliases_;
    std::unique_ptr<std::uint8_t[], AlignedRelease> section_;
    std::size_t section_size_ = 0;
    PathIndex file_index_;
    PathIndex alias_index_;
    EntityTags tags_;
    SiteMaps maps_;
};

}  // namespace sitepack::server_test
