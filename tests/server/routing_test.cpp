/*
 * Drives route() over small in-memory sites and checks every RouteAnswer field it sets: status,
 * body slice, content type, range support, redirect location, encoding, tag and vary. Each fixture
 * builds a PathMap of files and one of aliases from slice pairs, indexes both with
 * build_path_index, and wraps the index views in SiteMaps. The stored strings, maps and indexes
 * must outlive the SiteMaps, since answer bodies and locations are shown to point back into them
 * or into the request. The table tests run each row as both GET and HEAD and expect the same
 * answer for both.
 */
#include "server/routing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/path_index.h"
#include "bundle/path_map.h"

namespace sitepack {
namespace {

using http::Method;

// Holds only the request fields these tests vary. Designated initializers must follow the
// declaration order, so callers name target, range, if_range and method in that sequence; method
// defaults to GET and may be left out.
struct Request {
    std::string_view target;
    std::optional<std::string_view> range = std::nullopt;
    std::optional<std::string_view> if_range = std::nullopt;
    Method method = Method::Get;
};

// The target, range and If-Range slices are made with ByteSlice::of over the caller's strings, so
// those strings must stay alive while the answer is used. An absent optional leaves the request's
// default for that field.
http::ParsedRequest parsed(const Request& r) {
    http::ParsedRequest request;
    request.method = r.method;
    request.target = ByteSlice::of(r.target);
    if (r.range) request.range = ByteSlice::of(*r.range);
    if (r.if_range) request.if_range = ByteSlice::of(*r.if_range);
    return request;
}

// Joins prefix, path, a slash and query into the text a Location header would carry. For "/docs?x"
// the path is "/docs" and the query "?x", giving "/docs/?x". An answer without a location gives
// "", which matches the table's default.
std::string location_of(const RouteAnswer& answer) {
    if (!answer.location) return "";
    return std::string(answer.location->prefix.view()) + std::string(answer.location->path.view()) + "/" +
           std::string(answer.location->query.view());
}

// A small site as the walk records it: files with their stored bytes, the
// aliases of directories with an index (one of them an index that is a
// link), links to files, and a link to a directory's path.
class RoutingTest : public ::testing::Test {
protected:
    // The pairs are slices over member strings and literals, so the content strings, the pair
    // vectors and the maps built from them all live as long as the fixture. An alias key without a
    // slash, such as "/docs", marks a directory whose bare form redirects. Other aliases act as
    // links to file keys; "/docs-link" points at another alias instead, which the table shows
    // resolves to nothing.
    void SetUp() override {
        file_pairs_ = {
            {ByteSlice::of("/index.html"), ByteSlice::of(index_)},
            {ByteSlice::of("/a b.html"), ByteSlice::of(spaced_)},
            {ByteSlice::of("/caf\xc3\xa9.txt"), ByteSlice::of(accented_)},
            {ByteSlice::of("/docs/index.html"), ByteSlice::of(docs_)},
            {ByteSlice::of("/docs/guide.html"), ByteSlice::of(guide_)},
            {ByteSlice::of("/nodir/page.html"), ByteSlice::of(page_)},
            {ByteSlice::of("/my docs/index.html"), ByteSlice::of(my_docs_)},
            {ByteSlice::of("/a?b/index.html"), ByteSlice::of(questioned_)},
            {ByteSlice::of("/100%.txt"), ByteSlice::of(percent_)},
            {ByteSlice::of("/empty.txt"), ByteSlice{}},
            {ByteSlice::of("/blob"), ByteSlice::of(blob_)},
        };
        alias_pairs_ = {
            {ByteSlice::of("/"), ByteSlice::of("/index.html")},
            {ByteSlice::of("/docs"), ByteSlice::of("/docs/index.html")},
            {ByteSlice::of("/my docs"), ByteSlice::of("/my docs/index.html")},
            {ByteSlice::of("/a?b"), ByteSlice::of("/a?b/index.html")},
            // linked/index.html is a link to /docs/guide.html.
            {ByteSlice::of("/linked/index.html"), ByteSlice::of("/docs/guide.html")},
            {ByteSlice::of("/linked"), ByteSlice::of("/docs/guide.html")},
            {ByteSlice::of("/home.htm"), ByteSlice::of("/index.html")},
            {ByteSlice::of("/latest"), ByteSlice::of("/docs/index.html")},
            {ByteSlice::of("/docs-link"), ByteSlice::of("/docs")},
        };
        // A fatal ASSERT in SetUp makes gtest skip the test body, so a failed build never reaches
        // the moves below.
        Result<PathMap> files = build_path_map(file_pairs_);
        Result<PathMap> aliases = build_path_map(alias_pairs_);
        ASSERT_TRUE(files.ok());
        ASSERT_TRUE(aliases.ok());
        // The maps are moved into members before indexing because each index is built from a view
        // of its map, and that view must stay valid as long as maps_ is used.
        files_ = std::move(*files);
        aliases_ = std::move(*aliases);
        Result<PathIndex> file_index = build_path_index(files_.view());
        Result<PathIndex> alias_index = build_path_index(aliases_.view());
        ASSERT_TRUE(file_index.ok());
        ASSERT_TRUE(alias_index.ok());
        file_index_ = std::move(*file_index);
        alias_index_ = std::move(*alias_index);
        // The two-argument form leaves the app fallback off and supplies no entity tags. Misses
        // therefore get a bare 404 here.
        maps_ = SiteMaps{file_index_.view(), alias_index_.view()};
    }

    // The request's strings must outlive the returned answer, whose location is built from slices
    // of the target.
    RouteAnswer get(const Request& request) { return route(maps_, parsed(request)); }

    // The contents are members so answer bodies can be checked by address against them, as the
    // no-copy test does.
    const std::string index_ = "<!doctype html><p>home</p>";
    const std::string spaced_ = "spaced";
    const std::string accented_ = "caf\xc3\xa9";
    const std::string docs_ = "<p>docs</p>";
    const std::string guide_ = "<p>guide</p>";
    const std::string page_ = "<p>page</p>";
    const std::string my_docs_ = "<p>my docs</p>";
    const std::string questioned_ = "<p>a?b</p>";
    const std::string percent_ = "100 percent";
    const std::string blob_ = "binary";
    std::vector<SlicePair> file_pairs_;
    std::vector<SlicePair> alias_pairs_;
    PathMap files_;
    PathMap aliases_;
    PathIndex file_index_;
    PathIndex alias_index_;
    SiteMaps maps_;
};

TEST_F(RoutingTest, TargetsFindFilesIndexesAndRedirects) {
    // .html keys get the html type, .txt keys text, and an extensionless key such as "/blob" gets
    // none. A link is typed by the key it points to, so "/home.htm" answers as html.
    const std::string_view html = "text/html; charset=utf-8";
    const std::string_view text = "text/plain; charset=utf-8";
    // The status decides which other fields matter: body and type for a 200, location for a 301. A
    // 404 expects an empty, untyped body because this site has no missing page.
    struct Case {
        std::string_view target;
        std::uint16_t status;
        std::string_view body;  // 200
        std::optional<std::string_view> type;
        std::string_view location = "";  // 301
    };
    // Lookup is tried as sent first, then after dropping query and fragment and decoding escapes,
    // and only then on the tidy path. That is why "/100%.txt" is found although its escape is
    // malformed, and why "/100%25.txt" decodes to the same key. A directory reached only through
    // tidying redirects with a "./" prefix; one reached directly redirects to its bare path plus
    // "/", keeping the query as sent.
    const Case cases[] = {
        // As sent.
        {"/index.html", 200, index_, html},
        {"/", 200, index_, html},
        {"/a b.html", 200, spaced_, html},
        {"/caf\xc3\xa9.txt", 200, accented_, text},
        {"/empty.txt", 200, "", text},
        {"/blob", 200, blob_, std::nullopt},
        {"/100%.txt", 200, percent_, text},  // found as sent before any decoding
        // A link keeps answering with its target's bytes, typed by the target's key.
        {"/home.htm", 200, index_, html},
        {"/latest", 200, docs_, html},
        // An alias value is looked up in the file map only.
        {"/docs-link", 404, "", std::nullopt},
        // Query and fragment are not part of the path.
        {"/index.html?x=1", 200, index_, html},
        {"/index.html?", 200, index_, html},
        {"/index.html#top", 200, index_, html},
        {"/index.html?a=1#top", 200, index_, html},
        {"/?search=parse", 200, index_, html},
        {"/a b.html?v=2", 200, spaced_, html},
        {"/empty.txt?", 200, "", text},
        // Percent-escapes, either case of hex digits.
        {"/a%20b.html", 200, spaced_, html},
        {"/caf%C3%A9.txt", 200, accented_, text},
        {"/caf%c3%a9.txt", 200, accented_, text},
        {"/%69ndex.html", 200, index_, html},
        {"/docs%2Fguide.html", 200, guide_, html},
        {"/100%25.txt", 200, percent_, text},
        {"/a%20b.html?q=%zz", 200, spaced_, html},  // the query is never decoded
        // Malformed escapes and NUL find nothing.
        {"/a%2", 404, "", std::nullopt},
        {"/a%", 404, "", std::nullopt},
        {"/%zzindex.html", 404, "", std::nullopt},
        {"/a%2xb.html", 404, "", std::nullopt},
        {"/index.html%00", 404, "", std::nullopt},
        {"/index.html%00.txt", 404, "", std::nullopt},
        // Directories: the slash form serves the index; without the slash, a
        // redirect to it that keeps the query.
        {"/docs/", 200, docs_, html},
        {"/docs/?x=1", 200, docs_, html},
        {"/docs", 301, "", std::nullopt, "/docs/"},
        {"/docs?x", 301, "", std::nullopt, "/docs/?x"},
        {"/docs?x#frag", 301, "", std::nullopt, "/docs/?x"},
        {"/docs#frag", 301, "", std::nullopt, "/docs/"},
        {"/my%20docs", 301, "", std::nullopt, "/my%20docs/"},
        {"/my%20docs/", 200, my_docs_, html},
        {"/my docs", 301, "", std::nullopt, "/my docs/"},
        {"/a%3Fb", 301, "", std::nullopt, "/a%3Fb/"},
        {"/a%3Fb/", 200, questioned_, html},
        {"/a?b", 200, questioned_, html},  // found as sent
        // An index that is itself a link makes a directory all the same.
        {"/linked", 301, "", std::nullopt, "/linked/"},
        {"/linked/", 200, guide_, html},
        // A directory without an index, and a file, have no slash form.
        {"/nodir", 404, "", std::nullopt},
        {"/nodir/", 404, "", std::nullopt},
        {"/nodir/page.html", 200, page_, html},
        {"/index.html/", 404, "", std::nullopt},
        {"/home.htm/", 404, "", std::nullopt},
        // Case is left as it is.
        {"/INDEX.HTML", 404, "", std::nullopt},
        // Where nothing else is found, the tidy path: repeated slashes and
        // "." segments dropped, ".." dropping the segment before it.
        {"//index.html", 200, index_, html},
        {"/./index.html", 200, index_, html},
        {"/docs/../index.html", 200, index_, html},
        {"/docs/%2E%2E/index.html", 200, index_, html},
        {"/docs/guide.html/..", 200, docs_, html},
        {"/nodir//page.html?x", 200, page_, html},
        {"/docs//", 200, docs_, html},
        {"/docs/.", 200, docs_, html},
        {"/docs/./?x", 200, docs_, html},
        {"/linked/./", 200, guide_, html},
        {"//", 200, index_, html},
        {"/%2e", 200, index_, html},
        {"/docs/..", 200, index_, html},
        // Never above the root, and nothing outside the maps.
        {"/../index.html", 200, index_, html},
        {"/../../docs/../../blob", 200, blob_, std::nullopt},
        {"/../../etc/passwd", 404, "", std::nullopt},
        {"/nodir/./", 404, "", std::nullopt},
        {"/index.html//", 404, "", std::nullopt},
        // A tidy path naming a directory redirects relative to the target,
        // so that "//docs" cannot send the client to a host "docs".
        {"//docs", 301, "", std::nullopt, "./docs/"},
        {"/./docs?x=1", 301, "", std::nullopt, "./docs/?x=1"},
        {"/nodir/../my%20docs", 301, "", std::nullopt, "./my%20docs/"},
        // An absolute form is served by its path and query.
        {"http://localhost/index.html", 200, index_, html},
        {"https://h:8080/docs/?q", 200, docs_, html},
        {"HTTP://h/a%20b.html", 200, spaced_, html},
        {"http://h", 200, index_, html},
        {"http://h?x", 200, index_, html},
        {"http://h/docs?x", 301, "", std::nullopt, "/docs/?x"},
        {"http://h//docs", 301, "", std::nullopt, "./docs/"},
        {"http:/h/index.html", 404, "", std::nullopt},
        {"1http://h/index.html", 404, "", std::nullopt},
        {"", 404, "", std::nullopt},
        {"?x", 404, "", std::nullopt},
        {"/missing", 404, "", std::nullopt},
    };
    // GET and HEAD expect the same answer, so a HEAD answer still carries the body slice. No row
    // sends a Range, so content_range stays empty and range support is advertised only on 200.
    for (const Case& c : cases) {
        for (Method method : {Method::Get, Method::Head}) {
            SCOPED_TRACE(std::string(c.target) + (method == Method::Head ? " HEAD" : " GET"));
            const RouteAnswer answer = get({.target = c.target, .method = method});
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.body.view(), c.body);
            EXPECT_EQ(answer.content_type, c.type);
            EXPECT_EQ(answer.accepts_ranges, c.status == 200);
            EXPECT_FALSE(answer.content_range.has_value());
            EXPECT_EQ(answer.location.has_value(), c.status == 301);
            EXPECT_EQ(location_of(answer), c.location);
        }
    }
}

// Path and query in the redirect are slices of the target itself: "/docs" is its first five bytes
// and "?x=1" the next four. The Location therefore needs no allocated string, but the target must
// outlive the answer.
TEST_F(RoutingTest, RedirectLocationIsMadeOfTheTargetsOwnBytes) {
    const std::string target = "/docs?x=1";
    const RouteAnswer answer = get({.target = target});
    ASSERT_TRUE(answer.location.has_value());
    const auto* base = reinterpret_cast<const std::uint8_t*>(target.data());
    EXPECT_EQ(answer.location->path.data, base);
    EXPECT_EQ(answer.location->path.size, 5u);
    EXPECT_EQ(answer.location->query.data, base + 5);
    EXPECT_EQ(answer.location->query.size, 4u);
}

TEST_F(RoutingTest, BodyIsTheStoredBytesNotACopy) {
    // A directory's slash form, the file with a query, and a percent-escaped spelling of the path
    // must all return docs_'s own address and length. Decoding the path must not leave the body in
    // a temporary buffer.
    for (std::string_view target : {"/docs/", "/docs/index.html?x", "/d%6Fcs/index.html"}) {
        const RouteAnswer answer = get({.target = target});
        ASSERT_EQ(answer.status, 200) << target;
        EXPECT_EQ(answer.body.data, reinterpret_cast<const std::uint8_t*>(docs_.data())) << target;
        EXPECT_EQ(answer.body.size, docs_.size()) << target;
    }
}

TEST_F(RoutingTest, MethodsOtherThanGetAndHeadAre405WithoutLookup) {
    // Every other method gets 405 with nothing else set, even with a Range header and for a path
    // that would redirect. The method check therefore comes before lookup, redirect and range
    // handling.
    for (Method method :
         {Method::Post, Method::Put, Method::Delete, Method::Connect, Method::Options, Method::Trace, Method::Patch}) {
        for (std::string_view target : {"/index.html", "/docs"}) {
            const RouteAnswer answer = get({.target = target, .range = "bytes=0-1", .method = method});
            EXPECT_EQ(answer.status, 405) << http::method_name(method);
            EXPECT_EQ(answer.body.size, 0u);
            EXPECT_FALSE(answer.content_type.has_value());
            EXPECT_FALSE(answer.accepts_ranges);
            EXPECT_FALSE(answer.content_range.has_value());
            EXPECT_FALSE(answer.location.has_value());
        }
    }
}

TEST(Routing, EmptyMapsAnswer404) {
    // A default PathMap has no pairs yet still indexes successfully. Its one index serves as both
    // file and alias index, and every target misses, including "/" and the empty one.
    const PathMap no_pairs;
    Result<PathIndex> index = build_path_index(no_pairs.view());
    ASSERT_TRUE(index.ok());
    const SiteMaps empty{index->view(), index->view()};
    for (std::string_view target : {"/", "", "/index.html", "/docs/", "/a%20b"}) {
        EXPECT_EQ(route(empty, parsed({.target = target})).status, 404) << target;
    }
}

// What a GET or HEAD that finds nothing gets: the site's missing page when
// it has one, and with the app fallback the app's index for a path whose
// last segment has no ".".
TEST(Routing, MissesGetTheMissingPageOrTheAppsIndex) {
    const std::string index = "<div id=app></div>";
    const std::string page = "<h1>not here</h1>";
    const std::string html = "text/html; charset=utf-8";
    struct Site {
        bool has_page;
        bool app_fallback;
    };
    struct Case {
        std::string_view target;
        std::uint16_t status[4];  // for the four sites below, in order
    };
    // The four sites combine having "/404.html" with the app fallback flag, and each row's status
    // array follows this order.
    const Site sites[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    const Case cases[] = {
        // Found files are untouched by both.
        {"/app.js", {200, 200, 200, 200}},
        {"/404.html", {404, 200, 404, 200}},
        {"/docs", {301, 301, 301, 301}},
        // Client-side routes.
        {"/about", {404, 404, 200, 200}},
        {"/users/7?tab=posts", {404, 404, 200, 200}},
        {"/users/7/", {404, 404, 200, 200}},
        {"/v1.2/settings", {404, 404, 200, 200}},
        {"/docs/missing", {404, 404, 200, 200}},
        {"/a%2", {404, 404, 200, 200}},
        // A missing file with an extension is never answered with HTML.
        {"/missing.js", {404, 404, 404, 404}},
        {"/assets/app.4f2a.css", {404, 404, 404, 404}},
        {"/.well-known", {404, 404, 404, 404}},
        {"/about.", {404, 404, 404, 404}},
    };
    for (const Site& site : sites) {
        // The maps are rebuilt per site because only the second and fourth sites contain
        // "/404.html". Requested directly, that file is found with 200 like any other file.
        std::vector<SlicePair> file_pairs = {
            {ByteSlice::of("/index.html"), ByteSlice::of(index)},
            {ByteSlice::of("/app.js"), ByteSlice::of("run()")},
            {ByteSlice::of("/docs/index.html"), ByteSlice::of("<p>docs</p>")},
        };
        if (site.has_page) file_pairs.push_back({ByteSlice::of("/404.html"), ByteSlice::of(page)});
        const SlicePair alias_pairs[] = {{ByteSlice::of("/"), ByteSlice::of("/index.html")},
                                         {ByteSlice::of("/docs"), ByteSlice::of("/docs/index.html")}};
        Result<PathMap> files = build_path_map(file_pairs);
        Result<PathMap> aliases = build_path_map(alias_pairs);
        ASSERT_TRUE(files.ok() && aliases.ok());
        Result<PathIndex> file_index = build_path_index(files->view());
        Result<PathIndex> alias_index = build_path_index(aliases->view());
        ASSERT_TRUE(file_index.ok() && alias_index.ok());
        // The third SiteMaps field turns on the app fallback. A miss then answers 200 with
        // "/index.html" when the last segment has no ".", so "/v1.2/settings" and "/users/7/"
        // qualify but "/about." does not. "/a%2" also qualifies: its malformed escape finds
        // nothing, and its last segment has no dot.
        const SiteMaps maps{file_index->view(), alias_index->view(), site.app_fallback};
        // The site's position in the array, found by pointer difference, picks its status column.
        const std::size_t column = static_cast<std::size_t>(&site - sites);
        for (const Case& c : cases) {
            for (Method method : {Method::Get, Method::Head}) {
                SCOPED_TRACE(std::string(c.target) + " on site " + std::to_string(column));
                // A range asks for part of a file found; a missing page has none.
                const RouteAnswer answer = route(maps, parsed({.target = c.target,
                                                               .range = c.status[column] == 404 ? "bytes=0-1" : "",
                                                               .method = method}));
                // Rows that are not misses send an empty Range value. As the range table shows,
                // that value is ignored, so found files still answer 200.
                ASSERT_EQ(answer.status, c.status[column]);
                // A miss carries the missing page's stored bytes typed as HTML when the site has
                // one, and is empty and untyped otherwise. Ranges are neither advertised nor
                // applied on a miss.
                if (answer.status == 404) {
                    EXPECT_EQ(answer.body.view(), site.has_page ? page : "");
                    EXPECT_EQ(answer.content_type,
                              site.has_page ? std::optional<std::string_view>(html) : std::nullopt);
                    EXPECT_FALSE(answer.accepts_ranges);
                    EXPECT_FALSE(answer.content_range.has_value());
                }
                // Any 200 other than the two real files must come from the fallback, so it must
                // carry the app index's bytes typed as HTML.
                if (answer.status == 200 && c.target != "/app.js" && c.target != "/404.html") {
                    EXPECT_EQ(answer.body.view(), index);
                    EXPECT_EQ(answer.content_type, html);
                }
            }
        }
    }
}

// Range headers against a 1 MiB file and an empty file.
class RangeRoutingTest : public ::testing::Test {
protected:
    // One MiB, so 1048575 is the last valid offset and 1048576 the first unsatisfiable start.
    static constexpr std::uint64_t kSize = 1024 * 1024;

    void SetUp() override {
        big_.resize(kSize);
        // The bytes vary with position, so comparing a 206 body with the same slice of big_
        // catches a wrong start offset.
        for (std::uint64_t i = 0; i < kSize; ++i) big_[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        const SlicePair files[] = {{ByteSlice::of("/big.bin"), ByteSlice::of(big_)},
                                   {ByteSlice::of("/empty.txt"), ByteSlice{}}};
        Result<PathMap> built = build_path_map(files);
        ASSERT_TRUE(built.ok());
        files_ = std::move(*built);
        Result<PathIndex> file_index = build_path_index(files_.view());
        ASSERT_TRUE(file_index.ok());
        file_index_ = std::move(*file_index);
        // The empty index stands in as the alias index, so no path here is a directory or link.
        maps_ = SiteMaps{file_index_.view(), no_aliases_.view()};
    }

    std::string big_;
    PathMap files_;
    PathIndex file_index_;
    const PathIndex no_aliases_;  // the index of the empty map
    SiteMaps maps_;
};

TEST_F(RangeRoutingTest, RangeHeadersAnswer206Or416OrTheWholeFile) {
    constexpr std::uint64_t kLast = kSize - 1;
    struct Case {
        std::string_view target;
        std::optional<std::string_view> range;
        std::optional<std::string_view> if_range;
        std::uint16_t status;
        std::optional<http::ByteRange> part;  // 206: the bytes sent
        // The size in the content-range of a 206 or a 416.
        std::uint64_t size = kSize;
    };
    // Open-ended and suffix ranges are clamped to the file. "bytes=-500" gives 1048076 through
    // 1048575, and an end past 1048575, even one too long for 64 bits, is cut to it. A start at or
    // past the size gives 416, as does a suffix of zero on a non-empty file. Reversed, malformed,
    // multi-range and other-unit values are ignored, so the whole file is sent; the unit's case
    // and blanks around the range are accepted. An If-Range that cannot match sends the whole file
    // even when the range would be unsatisfiable.
    const Case cases[] = {
        // One satisfiable range.
        {"/big.bin", "bytes=0-99", {}, 206, http::ByteRange{0, 99}},
        {"/big.bin", "bytes=100-100", {}, 206, http::ByteRange{100, 100}},
        {"/big.bin", "bytes=1000-", {}, 206, http::ByteRange{1000, kLast}},
        {"/big.bin", "bytes=0-", {}, 206, http::ByteRange{0, kLast}},
        {"/big.bin", "bytes=-500", {}, 206, http::ByteRange{kSize - 500, kLast}},
        {"/big.bin", "bytes=-1", {}, 206, http::ByteRange{kLast, kLast}},
        {"/big.bin", "bytes=-2000000", {}, 206, http::ByteRange{0, kLast}},
        {"/big.bin", "bytes=1048000-2000000", {}, 206, http::ByteRange{1048000, kLast}},
        {"/big.bin", "bytes=1048575-1048575", {}, 206, http::ByteRange{kLast, kLast}},
        {"/big.bin", "bytes=5-99999999999999999999999", {}, 206, http::ByteRange{5, kLast}},
        {"/big.bin", "bytes=-99999999999999999999999", {}, 206, http::ByteRange{0, kLast}},
        {"/big.bin", "BYTES=0-99", {}, 206, http::ByteRange{0, 99}},
        {"/big.bin", "bytes= 0-99 ", {}, 206, http::ByteRange{0, 99}},
        {"/big.bin", "bytes=0-99,", {}, 206, http::ByteRange{0, 99}},
        {"/big.bin", "bytes=,0-99", {}, 206, http::ByteRange{0, 99}},
        {"/big.bin", "bytes=007-010", {}, 206, http::ByteRange{7, 10}},
        {"/big.bin?v=1", "bytes=0-9", {}, 206, http::ByteRange{0, 9}},
        // Unsatisfiable.
        {"/big.bin", "bytes=1048576-", {}, 416, std::nullopt},
        {"/big.bin", "bytes=1048576-2000000", {}, 416, std::nullopt},
        {"/big.bin", "bytes=99999999999999999999999-", {}, 416, std::nullopt},
        {"/big.bin", "bytes=-0", {}, 416, std::nullopt},
        // Not byte-range syntax, another unit, several ranges: ignored.
        {"/big.bin", "bytes=5-2", {}, 200, std::nullopt},
        {"/big.bin", "bytes=0-1,5-6", {}, 200, std::nullopt},
        {"/big.bin", "bytes=0-1, 1048576-", {}, 200, std::nullopt},
        {"/big.bin", "bytes=", {}, 200, std::nullopt},
        {"/big.bin", "bytes=-", {}, 200, std::nullopt},
        {"/big.bin", "bytes=a-b", {}, 200, std::nullopt},
        {"/big.bin", "bytes=0x10-", {}, 200, std::nullopt},
        {"/big.bin", "bytes=+1-2", {}, 200, std::nullopt},
        {"/big.bin", "bytes=1-2-3", {}, 200, std::nullopt},
        {"/big.bin", "bytes=1 -2", {}, 200, std::nullopt},
        {"/big.bin", "bytes 0-99", {}, 200, std::nullopt},
        {"/big.bin", "bytes =0-99", {}, 200, std::nullopt},
        {"/big.bin", "0-99", {}, 200, std::nullopt},
        {"/big.bin", "items=0-99", {}, 200, std::nullopt},
        {"/big.bin", "", {}, 200, std::nullopt},
        // Without tags (none in these maps) no If-Range can match.
        {"/big.bin", "bytes=0-99", "\"abc\"", 200, std::nullopt},
        {"/big.bin", "bytes=0-99", "", 200, std::nullopt},
        {"/big.bin", "bytes=1048576-", "Wed, 21 Oct 2015 07:28:00 GMT", 200, std::nullopt},
        {"/big.bin", std::nullopt, "\"abc\"", 200, std::nullopt},
        // An empty file has no byte to start a range at, and no part to send.
        {"/empty.txt", "bytes=0-", {}, 416, std::nullopt, 0},
        {"/empty.txt", "bytes=0-0", {}, 416, std::nullopt, 0},
        {"/empty.txt", "bytes=-0", {}, 416, std::nullopt, 0},
        {"/empty.txt", "bytes=-5", {}, 200, std::nullopt, 0},
        {"/empty.txt", "bytes=5-1", {}, 200, std::nullopt, 0},
        // Only files have ranges.
        {"/missing", "bytes=0-1", {}, 404, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        for (Method method : {Method::Get, Method::Head}) {
            SCOPED_TRACE(std::string(c.target) + " range " + std::string(c.range.value_or("(none)")) + " if-range " +
                         std::string(c.if_range.value_or("(none)")));
            const RouteAnswer answer =
                route(maps_, parsed({.target = c.target, .range = c.range, .if_range = c.if_range, .method = method}));
            ASSERT_EQ(answer.status, c.status);
            EXPECT_FALSE(answer.location.has_value());
            // A 416 carries the size with no part, the form HTTP gives Content-Range for an
            // unsatisfiable range, and it stops advertising ranges. The default branch covers the
            // 404 row.
            switch (c.status) {
                case 200:
                    // c.size is kSize for the big file and 0 for the empty one, so a 200 always
                    // sends the whole stored file.
                    EXPECT_EQ(answer.body.size, c.size);
                    EXPECT_FALSE(answer.content_range.has_value());
                    EXPECT_TRUE(answer.accepts_ranges);
                    break;
                case 206: {
                    ASSERT_TRUE(answer.content_range.has_value());
                    EXPECT_EQ(answer.content_range->part, c.part);
                    EXPECT_EQ(answer.content_range->size, c.size);
                    // Exactly the asked bytes, where they are stored.
                    EXPECT_EQ(answer.body.data, reinterpret_cast<const std::uint8_t*>(big_.data()) + c.part->first);
                    EXPECT_EQ(answer.body.view(), std::string_view(big_).substr(c.part->first, c.part->length()));
                    EXPECT_TRUE(answer.accepts_ranges);
                    EXPECT_EQ(answer.content_type, std::nullopt);  // .bin has no type
                    break;
                }
                case 416:
                    ASSERT_TRUE(answer.content_range.has_value());
                    EXPECT_EQ(answer.content_range->part, std::nullopt);
                    EXPECT_EQ(answer.content_range->size, c.size);
                    EXPECT_EQ(answer.body.size, 0u);
                    EXPECT_FALSE(answer.accepts_ranges);
                    EXPECT_FALSE(answer.content_type.has_value());
                    break;
                default:
                    EXPECT_FALSE(answer.content_range.has_value());
                    EXPECT_EQ(answer.body.size, 0u);
                    break;
            }
        }
    }
}

// A one-file site built here replaces the fixture's maps and reuses no_aliases_. "bytes=2-4" is
// the three bytes at offsets 2 to 4, "{ c". The query plays no part in lookup, and the ranged
// answer keeps the .css type.
TEST_F(RangeRoutingTest, A206KeepsTheFilesContentType) {
    const std::string css = "p { color: red; }";
    const SlicePair files[] = {{ByteSlice::of("/style.css"), ByteSlice::of(css)}};
    Result<PathMap> built = build_path_map(files);
    ASSERT_TRUE(built.ok());
    Result<PathIndex> index = build_path_index(built->view());
    ASSERT_TRUE(index.ok());
    const RouteAnswer answer =
        route(SiteMaps{index->view(), no_aliases_.view()}, parsed({.target = "/style.css?v=3", .range = "bytes=2-4"}));
    ASSERT_EQ(answer.status, 206);
    EXPECT_EQ(answer.body.view(), "{ c");
    EXPECT_EQ(answer.content_type, "text/css; charset=utf-8");
}

}  // namespace
}  // namespace sitepack

namespace sitepack {
namespace {

// A site with precompressed variants beside some files, and the files' tags.
class VariantRoutingTest : public ::testing::Test {
protected:
    // The sizes are chosen so the br variant of app.js (200) is smaller than its gz variant (300),
    // which is smaller than the file (1000). tiny.txt's br variant (6) is larger than the file
    // (2). The pair slices point into contents_'s strings, which are not changed afterwards, so
    // the built maps stay valid.
    void SetUp() override {
        contents_ = {
            {"/app.js", std::string(1000, 'j')},
            {"/app.js.br", std::string(200, 'b')},
            {"/app.js.gz", std::string(300, 'g')},
            {"/style.css", "p {}"},
            {"/index.html", std::string(500, 'h')},
            {"/index.html.gz", std::string(100, 'z')},
            {"/tiny.txt", "ab"},
            {"/tiny.txt.br", "abcdef"},
        };
        std::vector<SlicePair> pairs;
        for (const auto& [key, value] : contents_) pairs.push_back({ByteSlice::of(key), ByteSlice::of(value)});
        const SlicePair alias_pairs[] = {{ByteSlice::of("/"), ByteSlice::of("/index.html")}};
        Result<PathMap> files = build_path_map(pairs);
        Result<PathMap> aliases = build_path_map(alias_pairs);
        ASSERT_TRUE(files.ok() && aliases.ok());
        files_ = std::move(*files);
        aliases_ = std::move(*aliases);
        Result<PathIndex> file_index = build_path_index(files_.view());
        Result<PathIndex> alias_index = build_path_index(aliases_.view());
        // Tags are computed over the file map's entries. The tables check each answer's tag
        // against entity_tag_of over the bytes actually sent.
        Result<EntityTags> tags = EntityTags::for_files(files_.view());
        ASSERT_TRUE(file_index.ok() && alias_index.ok() && tags.ok());
        file_index_ = std::move(*file_index);
        alias_index_ = std::move(*alias_index);
        tags_ = std::move(*tags);
        // The app fallback is off, and tags_ is passed by address, so tags_ must outlive maps_.
        maps_ = SiteMaps{file_index_.view(), alias_index_.view(), false, &tags_};
    }

    // Computes the expected tag from a key's stored bytes, so the tests never hard-code tag text.
    // A key without a tag gives "".
    std::string tag_of(const std::string& key) const {
        const auto text = entity_tag_of(ByteSlice::of(contents_.at(key)));
        return text ? std::string(text->data(), text->size()) : "";
    }

    std::map<std::string, std::string> contents_;
    PathMap files_;
    PathMap aliases_;
    PathIndex file_index_;
    PathIndex alias_index_;
    EntityTags tags_;
    SiteMaps maps_;
};

// The validators are owned strings because some rows build them by concatenation, such as "W/" +
// js_tag. accept_encoding and range only ever view literals.
struct ConditionalRequest {
    std::string_view target;
    std::optional<std::string_view> accept_encoding = std::nullopt;
    std::optional<std::string> if_none_match = std::nullopt;
    std::optional<std::string_view> range = std::nullopt;
    std::optional<std::string> if_range = std::nullopt;
};

TEST_F(VariantRoutingTest, TheSmallestAdmittedVariantWithItsOwnTag) {
    const std::string_view js = "text/javascript; charset=utf-8";
    struct Case {
        ConditionalRequest request;
        std::uint16_t status;
        std::string sent;  // the key whose bytes (or a part of them) are sent
        std::optional<std::string_view> encoding;
        bool varies;
    };
    // Among the encodings Accept-Encoding admits, the smallest variant is sent: "gzip, deflate,
    // br" and "*" pick br at 200 bytes, while "br;q=0, gzip" excludes br and gets gz. varies is
    // true whenever the requested file has any variant, even when the file itself is sent. A
    // request for a variant's own path gets no encoding and no vary.
    const Case cases[] = {
        // Without the field: the file itself, but the answer still varies.
        {{"/app.js"}, 200, "/app.js", std::nullopt, true},
        {{"/app.js", "gzip, deflate, br"}, 200, "/app.js.br", "br", true},
        {{"/app.js", "gzip"}, 200, "/app.js.gz", "gzip", true},
        {{"/app.js", "br;q=0, gzip"}, 200, "/app.js.gz", "gzip", true},
        {{"/app.js", "identity"}, 200, "/app.js", std::nullopt, true},
        {{"/app.js", "*"}, 200, "/app.js.br", "br", true},
        {{"/app.js?v=3", "br"}, 200, "/app.js.br", "br", true},
        // The directory's index has its variant too.
        {{"/", "gzip"}, 200, "/index.html.gz", "gzip", true},
        // A variant larger than the file is not sent.
        {{"/tiny.txt", "br"}, 200, "/tiny.txt", std::nullopt, true},
        // No variants: no vary.
        {{"/style.css", "br, gzip"}, 200, "/style.css", std::nullopt, false},
        // A variant's own path is a plain file.
        {{"/app.js.gz", "gzip"}, 200, "/app.js.gz", std::nullopt, false},
        // Ranges are slices of what is sent.
        {{"/app.js", "br", std::nullopt, "bytes=0-9"}, 206, "/app.js.br", "br", true},
        {{"/app.js", std::nullopt, std::nullopt, "bytes=0-9"}, 206, "/app.js", std::nullopt, true},
        {{"/app.js", "br", std::nullopt, "bytes=200-"}, 416, "", std::nullopt, true},
        {{"/app.js", std::nullopt, std::nullopt, "bytes=200-"}, 206, "/app.js", std::nullopt, true},
    };
    for (const Case& c : cases) {
        for (Method method : {Method::Get, Method::Head}) {
            SCOPED_TRACE(std::string(c.request.target) + " accept " +
                         std::string(c.request.accept_encoding.value_or("(none)")) + " range " +
                         std::string(c.request.range.value_or("(none)")));
            http::ParsedRequest request =
                parsed({.target = c.request.target, .range = c.request.range, .method = method});
            if (c.request.accept_encoding) request.accept_encoding.first = ByteSlice::of(*c.request.accept_encoding);
            const RouteAnswer answer = route(maps_, request);
            ASSERT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.varies, c.varies);
            // A 416 has no tag or encoding but reports the size of what would have been sent.
            // "bytes=200-" starts one past the last byte of the 200-byte br variant, while the
            // same range on the 1000-byte file is a 206.
            if (c.status == 416) {
                EXPECT_FALSE(answer.etag.has_value());
                EXPECT_FALSE(answer.content_encoding.has_value());
                EXPECT_EQ(answer.content_range->size, contents_.at("/app.js.br").size());
                continue;
            }
            EXPECT_EQ(answer.content_encoding, c.encoding);
            EXPECT_EQ(answer.etag, tag_of(c.sent));
            const std::string& bytes = contents_.at(c.sent);
            if (c.status == 200) {
                EXPECT_EQ(answer.body.view(), bytes);
            } else {
                // Comparing against a prefix works even for "bytes=200-" because each of these
                // contents is one repeated character, so any slice equals a prefix of the same
                // length.
                EXPECT_EQ(answer.body.view(), std::string_view(bytes).substr(0, answer.body.size));
                EXPECT_EQ(answer.content_range->size, bytes.size());
            }
            // The content type follows the requested file's key even when a variant is sent.
            // Requests for "/app.js.gz" itself are excluded by the second test.
            if (c.request.target.starts_with("/app.js") && !c.request.target.starts_with("/app.js.")) {
                EXPECT_EQ(answer.content_type, js);  // the file's type, whichever is sent
            }
        }
    }
}

TEST_F(VariantRoutingTest, ValidatorsDecideBetween304RangesAndTheWholeFile) {
    const std::string js_tag = tag_of("/app.js");
    const std::string br_tag = tag_of("/app.js.br");
    struct Case {
        ConditionalRequest request;
        std::uint16_t status;
    };
    // If-None-Match compares weakly: a "W/" prefix, a list containing the tag, or "*" gives 304.
    // If-Range needs the current tag exactly and strong, so a weak tag or a date sends the whole
    // file, even for the unsatisfiable "bytes=5000-". Both compare the tag of what would be sent,
    // so when br is admitted only br_tag matches.
    const Case cases[] = {
        {{"/app.js", std::nullopt, js_tag}, 304},
        {{"/app.js", std::nullopt, "W/" + js_tag}, 304},
        {{"/app.js", std::nullopt, "\"x\", " + js_tag}, 304},
        {{"/app.js", std::nullopt, "*"}, 304},
        {{"/app.js", std::nullopt, "\"x\""}, 200},
        // The tag of what would be sent: the variant's, not the file's.
        {{"/app.js", "br", br_tag}, 304},
        {{"/app.js", "br", js_tag}, 200},
        {{"/app.js", std::nullopt, br_tag}, 200},
        // If-None-Match goes before the range.
        {{"/app.js", std::nullopt, js_tag, "bytes=0-9"}, 304},
        // If-Range: the current strong tag lets the range through.
        {{"/app.js", std::nullopt, std::nullopt, "bytes=0-9", js_tag}, 206},
        {{"/app.js", "br", std::nullopt, "bytes=0-9", br_tag}, 206},
        {{"/app.js", "br", std::nullopt, "bytes=0-9", js_tag}, 200},
        {{"/app.js", std::nullopt, std::nullopt, "bytes=0-9", "W/" + js_tag}, 200},
        {{"/app.js", std::nullopt, std::nullopt, "bytes=0-9", "Wed, 21 Oct 2015 07:28:00 GMT"}, 200},
        {{"/app.js", std::nullopt, std::nullopt, "bytes=5000-", "\"x\""}, 200},
        // Missing files have no tag to match.
        {{"/missing.js", std::nullopt, "*"}, 404},
    };
    for (const Case& c : cases) {
        for (Method method : {Method::Get, Method::Head}) {
            SCOPED_TRACE(std::string(c.request.target) + " if-none-match " +
                         c.request.if_none_match.value_or("(none)") + " if-range " +
                         c.request.if_range.value_or("(none)"));
            http::ParsedRequest request =
                parsed({.target = c.request.target, .range = c.request.range, .method = method});
            if (c.request.accept_encoding) request.accept_encoding.first = ByteSlice::of(*c.request.accept_encoding);
            if (c.request.if_none_match) request.if_none_match.first = ByteSlice::of(*c.request.if_none_match);
            if (c.request.if_range) request.if_range = ByteSlice::of(*c.request.if_range);
            const RouteAnswer answer = route(maps_, request);
            ASSERT_EQ(answer.status, c.status);
            switch (c.status) {
                // Every row that sends Accept-Encoding admits br, so its 304 carries br_tag; the
                // other rows carry js_tag.
                case 304:
                    // The tag, the vary, no body and nothing about one.
                    EXPECT_EQ(answer.etag, c.request.accept_encoding ? br_tag : js_tag);
                    EXPECT_TRUE(answer.varies);
                    EXPECT_EQ(answer.body.size, 0u);
                    EXPECT_FALSE(answer.content_type.has_value());
                    EXPECT_FALSE(answer.content_encoding.has_value());
                    EXPECT_FALSE(answer.accepts_ranges);
                    EXPECT_FALSE(answer.content_range.has_value());
                    break;
                case 200: EXPECT_FALSE(answer.content_range.has_value()); break;
                // Every 206 row asks for "bytes=0-9", which is ten bytes.
                case 206: EXPECT_EQ(answer.body.size, 10u); break;
                default: EXPECT_FALSE(answer.etag.has_value()); break;
            }
        }
    }
}

}  // namespace
}  // namespace sitepack
