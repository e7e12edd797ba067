#include "server/routing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/path_index.h"
#include "bundle/path_map.h"

namespace sitepack {
namespace {

using http::Method;

// A small site: files with their stored bytes, and the aliases the walk
// would record (directories with an index, one link to a file, one link to a
// directory).
class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_pairs_ = {
            {ByteSlice::of("/index.html"), ByteSlice::of(index_)},
            {ByteSlice::of("/a b.html"), ByteSlice::of(spaced_)},
            {ByteSlice::of("/docs/index.html"), ByteSlice::of(docs_)},
            {ByteSlice::of("/empty.txt"), ByteSlice{}},
            {ByteSlice::of("/blob"), ByteSlice::of(blob_)},
        };
        alias_pairs_ = {
            {ByteSlice::of("/"), ByteSlice::of("/index.html")},
            {ByteSlice::of("/docs"), ByteSlice::of("/docs/index.html")},
            {ByteSlice::of("/home.htm"), ByteSlice::of("/index.html")},
            {ByteSlice::of("/docs-link"), ByteSlice::of("/docs")},
        };
        Result<PathMap> files = build_path_map(file_pairs_);
        Result<PathMap> aliases = build_path_map(alias_pairs_);
        ASSERT_TRUE(files.ok());
        ASSERT_TRUE(aliases.ok());
        files_ = std::move(*files);
        aliases_ = std::move(*aliases);
        Result<PathIndex> file_index = build_path_index(files_.view());
        Result<PathIndex> alias_index = build_path_index(aliases_.view());
        ASSERT_TRUE(file_index.ok());
        ASSERT_TRUE(alias_index.ok());
        file_index_ = std::move(*file_index);
        alias_index_ = std::move(*alias_index);
        maps_ = SiteMaps{file_index_.view(), alias_index_.view()};
    }

    RouteAnswer get(std::string_view target, Method method = Method::Get) {
        return route(maps_, method, ByteSlice::of(target));
    }

    const std::string index_ = "<!doctype html><p>home</p>";
    const std::string spaced_ = "spaced";
    const std::string docs_ = "<p>docs</p>";
    const std::string blob_ = "binary";
    std::vector<SlicePair> file_pairs_;
    std::vector<SlicePair> alias_pairs_;
    PathMap files_;
    PathMap aliases_;
    PathIndex file_index_;
    PathIndex alias_index_;
    SiteMaps maps_;
};

TEST_F(RoutingTest, TargetsAreLookedUpRawThroughOneAliasStep) {
    struct Case {
        std::string_view target;
        std::uint16_t status;
        std::string_view body;
        std::optional<std::string_view> type;
    };
    const Case cases[] = {
        {"/index.html", 200, "<!doctype html><p>home</p>", "text/html; charset=utf-8"},
        {"/", 200, "<!doctype html><p>home</p>", "text/html; charset=utf-8"},
        {"/docs", 200, "<p>docs</p>", "text/html; charset=utf-8"},
        // The type follows the key after the alias step, not the target.
        {"/home.htm", 200, "<!doctype html><p>home</p>", "text/html; charset=utf-8"},
        {"/a b.html", 200, "spaced", "text/html; charset=utf-8"},
        {"/empty.txt", 200, "", "text/plain; charset=utf-8"},
        {"/blob", 200, "binary", std::nullopt},
        // Nothing is decoded, stripped or normalised.
        {"/docs/", 404, "", std::nullopt},
        {"/index.html?x=1", 404, "", std::nullopt},
        {"/a%20b.html", 404, "", std::nullopt},
        {"/INDEX.HTML", 404, "", std::nullopt},
        {"//index.html", 404, "", std::nullopt},
        {"/./index.html", 404, "", std::nullopt},
        {"/docs/../index.html", 404, "", std::nullopt},
        {"http://localhost/index.html", 404, "", std::nullopt},
        {"", 404, "", std::nullopt},
        // An alias value is looked up in the file map only.
        {"/docs-link", 404, "", std::nullopt},
        {"/missing", 404, "", std::nullopt},
    };
    for (const Case& c : cases) {
        for (Method method : {Method::Get, Method::Head}) {
            const RouteAnswer answer = get(c.target, method);
            EXPECT_EQ(answer.status, c.status) << c.target;
            EXPECT_EQ(answer.body.view(), c.body) << c.target;
            EXPECT_EQ(answer.content_type, c.type) << c.target;
        }
    }
}

TEST_F(RoutingTest, BodyIsTheStoredBytesNotACopy) {
    const RouteAnswer answer = get("/docs");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.data, reinterpret_cast<const std::uint8_t*>(docs_.data()));
    EXPECT_EQ(answer.body.size, docs_.size());
}

TEST_F(RoutingTest, MethodsOtherThanGetAndHeadAre405WithoutLookup) {
    for (Method method : {Method::Post, Method::Put, Method::Delete, Method::Connect, Method::Options,
                          Method::Trace, Method::Patch}) {
        const RouteAnswer answer = get("/index.html", method);
        EXPECT_EQ(answer.status, 405) << http::method_name(method);
        EXPECT_EQ(answer.body.size, 0u);
        EXPECT_FALSE(answer.content_type.has_value());
    }
}

TEST(Routing, EmptyMapsAnswer404) {
    const PathMap no_pairs;
    Result<PathIndex> index = build_path_index(no_pairs.view());
    ASSERT_TRUE(index.ok());
    const SiteMaps empty{index->view(), index->view()};
    for (std::string_view target : {"/", "", "/index.html"}) {
        EXPECT_EQ(route(empty, Method::Get, ByteSlice::of(target)).status, 404) << target;
    }
}

}  // namespace
}  // namespace sitepack
