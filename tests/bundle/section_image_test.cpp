#include "bundle/section_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "bundle/pair_list.h"
#include "support/section_image_builder.h"

namespace sitepack {
namespace {

using test_support::SectionImage;
using testing::PairList;

PathMap build(std::span<const SlicePair> pairs) {
    Result<PathMap> map = build_path_map(pairs);
    EXPECT_TRUE(map.ok());
    return map ? std::move(map).value() : PathMap();
}

// A 4096-aligned copy of an image somewhere else in memory, the way a loaded
// `z_fdata` section holds it.
class LoadedSection {
public:
    explicit LoadedSection(std::span<const std::uint8_t> image)
        : size_(image.size()),
          bytes_(static_cast<std::uint8_t*>(::operator new[](image.size(), std::align_val_t{4096}))) {
        std::memcpy(bytes_, image.data(), image.size());
    }
    ~LoadedSection() { ::operator delete[](bytes_, std::align_val_t{4096}); }
    LoadedSection(const LoadedSection&) = delete;
    LoadedSection& operator=(const LoadedSection&) = delete;

    std::uint8_t* data() { return bytes_; }
    std::span<const std::uint8_t> bytes() const { return {bytes_, size_}; }
    bool holds(ByteSlice slice) const { return slice.data >= bytes_ && slice.data + slice.size <= bytes_ + size_; }

private:
    std::size_t size_;
    std::uint8_t* bytes_;
};

SectionImage build_image(const PathMap& files, const PathMap& aliases, const ListenAddress& address) {
    Result<SectionImage> image = test_support::build_section_image(files, aliases, address);
    EXPECT_TRUE(image.ok());
    return image ? std::move(image).value() : SectionImage();
}

ListenAddress some_address() {
    ListenAddress address = compiled_default_listen_address();
    address.set_port(8080);
    address.bytes[4] = 127;
    address.bytes[7] = 1;
    return address;
}

struct Field {
    std::size_t offset;
    int width;  // 1, 4 or 8 bytes
    std::uint64_t value;
};

void expect_fields(std::span<const std::uint8_t> image, std::initializer_list<Field> fields) {
    for (const Field& field : fields) {
        ASSERT_LE(field.offset + field.width, image.size()) << "offset " << field.offset;
        const std::uint64_t stored = field.width == 8   ? load_u64_le(image, field.offset)
                                     : field.width == 4 ? load_u32_le(image, field.offset)
                                                        : image[field.offset];
        EXPECT_EQ(stored, field.value) << "offset " << field.offset;
    }
}

TEST(SectionImage, EmptyBundle) {
    const PathMap files;
    const PathMap aliases;
    EXPECT_EQ(section_payload_size(files, aliases), 104u);
    const SectionImage image = build_image(files, aliases, some_address());
    const std::span<const std::uint8_t> bytes = image.bytes();
    ASSERT_EQ(bytes.size(), 208u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 4096, 0u);
    expect_fields(bytes, {
                             {0x00, 8, 104},         // payload size
                             {0x08, 8, 104},         // file map entries record
                             {0x18, 4, 0},           // file map length index count
                             {0x1C, 4, 0xFFFFFFFF},  // file map min key length
                             {0x20, 4, 0},           // file map max key length
                             {0x28, 8, 128},         // alias map entries record
                             {0x38, 4, 0},
                             {0x3C, 4, 0xFFFFFFFF},
                             {0x40, 4, 0},
                             {0x64, 1, 1},  // populated
                             {0x65, 1, 0},  // serving flags: none
                             {0x66, 1, 0},  // padding
                             {0x67, 1, 0},
                             {104 + 16, 4, 0},  // file map count
                             {128 + 16, 4, 0},  // alias map count
                         });
    EXPECT_EQ(std::memcmp(bytes.data() + 0x48, some_address().bytes.data(), 28), 0);

    LoadedSection loaded(bytes);
    relocate_section_image(loaded.data());
    const EmbeddedBundle bundle = embedded_bundle(loaded.data());
    for (std::string_view query : {"", "/", "/index.html"}) {
        EXPECT_FALSE(lookup(bundle.files, ByteSlice::of(query))) << query;
        EXPECT_FALSE(lookup(bundle.aliases, ByteSlice::of(query))) << query;
    }
    EXPECT_EQ(*bundle.default_listen_address, some_address());
}

TEST(SectionImage, OneSmallFile) {
    PairList list;
    list.add("/a.txt", "hi");
    const PathMap files = build(list.pairs());
    const PathMap aliases;
    EXPECT_EQ(section_payload_size(files, aliases), 172u);
    const SectionImage image = build_image(files, aliases, compiled_default_listen_address());
    const std::span<const std::uint8_t> bytes = image.bytes();
    ASSERT_EQ(bytes.size(), 276u);
    expect_fields(bytes,
                  {
                      {0x00, 8, 172}, {0x08, 8, 104},                                       // entries record
                      {0x10, 8, 128},                                                       // length index
                      {0x18, 4, 7},   {0x1C, 4, 6},          {0x20, 4, 6}, {0x28, 8, 200},  // alias map entries record
                      {0x38, 4, 0},   {0x3C, 4, 0xFFFFFFFF}, {0x40, 4, 0}, {0x64, 1, 1},   {104, 8, 160},  // key array
                      {112, 8, 176},  // value array
                      {120, 4, 1},    // count
                      {128, 4, 0},    // length index, 7 entries
                      {132, 4, 0},    {136, 4, 0},           {140, 4, 0},  {144, 4, 0},    {148, 4, 0},
                      {152, 4, 0},    {160, 8, 192},  // key: offset, length
                      {168, 8, 6},    {176, 8, 198},  // value: offset, length
                      {184, 8, 2},    {216, 4, 0},    // alias map count
                  });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 192), 8), "/a.txthi");
    EXPECT_EQ(std::memcmp(bytes.data() + 0x48, compiled_default_listen_address().bytes.data(), 28), 0);
}

// Build, move the image to another aligned address, relocate it there and
// find every pair through the accessor, served from the section itself.
TEST(SectionImage, RelocatedCopyFindsEveryPair) {
    PairList file_list;
    file_list.add("/index.html", "<h1>home</h1>");
    file_list.add("/docs/index.html", "docs");
    file_list.add("/empty.txt", "");
    file_list.add("/a", "x");  // odd sizes shift every later item off alignment
    file_list.add("/caf\xC3\xA9.txt", "caf\xC3\xA9");
    for (int i = 0; i < 40; ++i) file_list.add("/many/" + std::to_string(i * 37), std::string(i % 5, 'z'));
    PairList alias_list;
    alias_list.add("/", "/index.html");
    alias_list.add("/docs", "/docs/index.html");
    alias_list.add("/link", "/a");

    const PathMap files = build(file_list.pairs());
    const PathMap aliases = build(alias_list.pairs());
    const SectionImage image = build_image(files, aliases, some_address());
    ASSERT_EQ(image.bytes().size(), 104 + section_payload_size(files, aliases));

    LoadedSection loaded(image.bytes());
    const std::vector<std::uint8_t> before(loaded.bytes().begin(), loaded.bytes().end());
    relocate_section_image(loaded.data());
    // Payload size, address and flag stay as they were.
    EXPECT_EQ(std::memcmp(loaded.data(), before.data(), 8), 0);
    EXPECT_EQ(std::memcmp(loaded.data() + 0x48, before.data() + 0x48, 29), 0);

    const EmbeddedBundle bundle = embedded_bundle(loaded.data());
    EXPECT_EQ(bundle.files.count, files.count());
    EXPECT_EQ(bundle.aliases.count, aliases.count());
    for (const auto& [list, map] : {std::pair{&file_list, &bundle.files}, std::pair{&alias_list, &bundle.aliases}}) {
        for (const SlicePair& pair : list->pairs()) {
            const std::optional<ByteSlice> value = lookup(*map, pair.key);
            ASSERT_TRUE(value.has_value()) << pair.key.view();
            EXPECT_EQ(value->view(), pair.value.view());
            if (value->size != 0) {
                EXPECT_TRUE(loaded.holds(*value)) << "not served from the section";
            }
        }
    }
    const std::optional<ByteSlice> empty = lookup(bundle.files, ByteSlice::of("/empty.txt"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size, 0u);
    for (std::string_view absent : {"/index.htm", "/docs/", "", "/many/38", "/empty.txt/"}) {
        EXPECT_FALSE(lookup(bundle.files, ByteSlice::of(absent))) << absent;
    }

    // One alias step ends at a stored file; the alias value is its own copy.
    const std::optional<ByteSlice> target = lookup(bundle.aliases, ByteSlice::of("/docs"));
    ASSERT_TRUE(target.has_value());
    const std::optional<ByteSlice> file_key_hit = lookup(bundle.files, *target);
    ASSERT_TRUE(file_key_hit.has_value());
    EXPECT_EQ(file_key_hit->view(), "docs");
    EXPECT_TRUE(loaded.holds(*target));

    // The option parser edits the default address where it lies.
    ASSERT_EQ(reinterpret_cast<std::uint8_t*>(bundle.default_listen_address), loaded.data() + 0x48);
    EXPECT_EQ(*bundle.default_listen_address, some_address());
    bundle.default_listen_address->set_port(9999);
    EXPECT_EQ(loaded.data()[0x4A], 9999 >> 8);
    EXPECT_EQ(loaded.data()[0x4B], 9999 & 0xFF);
}

// The serving flags take one byte of the record's padding; without them the
// image is the same as before they existed.
TEST(SectionImage, ServingFlagsTakeTheByteAfterThePopulatedFlag) {
    PairList list;
    list.add("/index.html", "<p>app</p>");
    const PathMap files = build(list.pairs());
    const PathMap aliases;
    const SectionImage plain = build_image(files, aliases, some_address());
    Result<SectionImage> flagged = test_support::build_section_image(files, aliases, some_address(), kAppFallbackFlag);
    ASSERT_TRUE(flagged.ok());
    const std::span<const std::uint8_t> a = plain.bytes();
    const std::span<const std::uint8_t> b = flagged->bytes();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i], i == 0x65 ? 0 : b[i]) << "offset " << i;
    }
    EXPECT_EQ(b[0x65], kAppFallbackFlag);

    LoadedSection loaded(b);
    relocate_section_image(loaded.data());
    EXPECT_EQ(embedded_bundle(loaded.data()).serving_flags, kAppFallbackFlag);
    LoadedSection loaded_plain(a);
    relocate_section_image(loaded_plain.data());
    EXPECT_EQ(embedded_bundle(loaded_plain.data()).serving_flags, 0);
}

TEST(SectionImage, PackerRecordIsNeverRelocated) {
    std::vector<std::uint8_t> packer_record(104, 0);
    relocate_section_image(packer_record.data());
    EXPECT_EQ(packer_record, std::vector<std::uint8_t>(104, 0));
}

TEST(SectionImage, EqualInputsGiveEqualImages) {
    PairList list;
    list.add("/b.css", "body{}");
    list.add("/a", "");
    const PathMap files = build(list.pairs());
    const PathMap aliases = build(list.pairs());
    const SectionImage first = build_image(files, aliases, some_address());
    const SectionImage second = build_image(files, aliases, some_address());
    ASSERT_EQ(first.bytes().size(), second.bytes().size());
    EXPECT_EQ(std::memcmp(first.bytes().data(), second.bytes().data(), first.bytes().size()), 0);
}

// Laid out and put together over whatever the memory held, in the order
// packing writes the image, with the file contents then written into the
// places the layout names: byte for byte the image built in a buffer of its
// own. The places follow the input order of the file list, not the map's
// order, and the layout holds none of the file contents.
TEST(SectionImage, LayoutLeavesOnlyTheFileContentsToTheCaller) {
    PairList file_list;
    file_list.add("/longer/name.html", "<p>long</p>");
    file_list.add("/b", "bee");
    file_list.add("/empty.txt", "");
    file_list.add("/a", "x");
    for (int i = 0; i < 40; ++i) file_list.add("/many/" + std::to_string(i * 37), std::string(i % 5, 'z'));
    PairList alias_list;
    alias_list.add("/", "/b");
    alias_list.add("/l", "/longer/name.html");
    const PathMap files = build(file_list.pairs());
    const PathMap aliases = build(alias_list.pairs());
    const SectionImage built = build_image(files, aliases, some_address());

    const Result<std::uint64_t> size = section_image_size(files, aliases);
    ASSERT_TRUE(size.ok());
    ASSERT_EQ(*size, built.bytes().size());
    const Result<SectionLayout> layout = lay_out_section_image(files, aliases, some_address());
    ASSERT_TRUE(layout.ok());
    ASSERT_EQ(layout->size, *size);
    ASSERT_EQ(layout->file_places.size(), file_list.pairs().size());
    std::uint64_t keys_and_values = 0;
    for (const SlicePair& pair : file_list.pairs()) keys_and_values += pair.key.size + pair.value.size;
    EXPECT_EQ(layout->front.size() + keys_and_values + layout->back.size(), *size);

    for (const std::uint8_t garbage : {0x00, 0xA5, 0xFF}) {
        std::vector<std::uint8_t> section(*size, garbage);
        test_support::place_layout(section, *layout, files);
        for (std::size_t i = 0; i < layout->file_places.size(); ++i) {
            const ByteSlice contents = file_list.pairs()[i].value;
            if (contents.size == 0) continue;
            const std::uint64_t place = layout->file_places[i];
            ASSERT_LE(place + contents.size, section.size()) << i;
            EXPECT_TRUE(std::all_of(section.begin() + place, section.begin() + place + contents.size,
                                    [&](std::uint8_t b) { return b == garbage; }))
                << "a file's place was written over";
            std::memcpy(section.data() + place, contents.data, contents.size);
        }
        EXPECT_EQ(std::memcmp(section.data(), built.bytes().data(), section.size()), 0) << int{garbage};
    }
}

// Values that claim huge lengths without any bytes behind them: the size and
// the layout are settled from the descriptors alone, nothing is allocated or
// read for the contents, and offsets past 4 GiB are as exact as small ones.
// One 2-byte key gives a payload of 52 + 32 + 4 * 3 + 2 + value length + 52;
// its value lies at 178, behind the record (104), the entries record (24),
// the length index (12), the key and value arrays (16 each) and the key.
TEST(SectionImage, PayloadSizesBeyond32BitsAreLaidOutFromTheSizesAlone) {
    constexpr std::uint64_t kFixed = 52 + 32 + 12 + 2 + 52;
    constexpr std::uint64_t kLargest = UINT64_MAX - 104;
    struct Case {
        std::uint64_t value_length;
        std::uint64_t payload_size;
        bool fits;
    };
    for (const Case& c : {Case{0xFEBFFF97 - kFixed + 1, 0xFEBFFF98, true},
                          Case{std::uint64_t{5} << 30, (std::uint64_t{5} << 30) + kFixed, true},
                          Case{std::uint64_t{1} << 40, (std::uint64_t{1} << 40) + kFixed, true},
                          Case{kLargest - kFixed, kLargest, true}, Case{kLargest - kFixed + 1, kLargest + 1, false}}) {
        SCOPED_TRACE(c.value_length);
        const SlicePair huge[] = {{ByteSlice::of("/a"), {nullptr, c.value_length}}};
        const PathMap files = build(huge);
        EXPECT_EQ(section_payload_size(files, PathMap()), c.payload_size);
        const Result<std::uint64_t> size = section_image_size(files, PathMap());
        ASSERT_EQ(size.ok(), c.fits);
        if (c.fits) {
            EXPECT_EQ(*size, 104 + c.payload_size);
            const Result<SectionLayout> layout = lay_out_section_image(files, PathMap(), some_address());
            ASSERT_TRUE(layout.ok());
            EXPECT_EQ(layout->size, *size);
            ASSERT_EQ(layout->file_places.size(), 1u);
            EXPECT_EQ(layout->file_places[0], 178u);
            EXPECT_EQ(layout->front.size(), 176u);
            EXPECT_LT(layout->back.size(), 128u);
            // The value's slice in the value array: offset and length, 64 bits each.
            expect_fields(layout->front, {{160, 8, 178}, {168, 8, c.value_length}, {0x00, 8, c.payload_size}});
            // The alias map's entries record follows the value, 8-aligned.
            const std::uint64_t alias_entries = (178 + c.value_length + 7) / 8 * 8;
            EXPECT_EQ(load_u64_le(layout->front, 0x28), alias_entries);
        } else {
            EXPECT_EQ(size.error(), ErrorCode::DataTooLargeForExecutable);
            Result<SectionImage> image = test_support::build_section_image(files, PathMap(), some_address());
            ASSERT_FALSE(image.ok());
            EXPECT_EQ(image.error(), ErrorCode::DataTooLargeForExecutable);
        }
    }
}

// A sum of lengths past 2^64 must not wrap around to a small payload.
TEST(SectionImage, PayloadSizeSaturatesInsteadOfWrapping) {
    const SlicePair huge[] = {
        {ByteSlice::of("/a"), {nullptr, std::uint64_t{1} << 63}},
        {ByteSlice::of("/b"), {nullptr, std::uint64_t{1} << 63}},
    };
    const PathMap files = build(huge);
    EXPECT_EQ(section_payload_size(files, PathMap()), UINT64_MAX);
    Result<SectionImage> image = test_support::build_section_image(files, files, some_address());
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), ErrorCode::DataTooLargeForExecutable);
}

}  // namespace
}  // namespace sitepack
