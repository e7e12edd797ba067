/*
 * Checks two request-target helpers against tables of inputs and expected outputs. tidy_path
 * collapses empty, "." and ".." segments of a slash-led path in place. origin_form reduces an
 * absolute-form target to its path and query. Each row is run through its helper and compared, and
 * the input is attached to any failure message.
 */
#include "server/request_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sitepack {
namespace {

// Copies the text into a byte buffer the helper may rewrite. The returned slice must start at that
// buffer's first byte, which shows the tidy path is written over the input, e.g. "/a//b" comes
// back as the first four bytes "/a/b". The result is copied into a std::string before returning
// because the slice points into the local buffer, which dies with the function.
std::string tidy(std::string_view path) {
    std::vector<std::uint8_t> bytes(path.begin(), path.end());
    const ByteSlice result = tidy_path(bytes);
    EXPECT_EQ(result.data, bytes.data()) << path;  // in place
    return std::string(result.view());
}

TEST(RequestPath, TidyingDropsEmptyAndDotSegmentsAndNeverRisesAboveTheRoot) {
    // A ".." at the root is dropped rather than kept, so "/../../../etc/passwd" stays under the
    // root as "/etc/passwd". Segments such as "..b" or "..." are ordinary names.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Already tidy.
        {"/", "/"},
        {"/a", "/a"},
        {"/a/b.css", "/a/b.css"},
        {"/a/", "/a/"},
        {"/.hidden", "/.hidden"},
        {"/a/..b/c..", "/a/..b/c.."},
        {"/...", "/..."},
        // Empty segments.
        {"//", "/"},
        {"//a.css", "/a.css"},
        {"/a//b", "/a/b"},
        {"/a///", "/a/"},
        // Dot segments.
        {"/./a.css", "/a.css"},
        {"/a/./b", "/a/b"},
        {"/a/.", "/a/"},
        {"/.", "/"},
        {"/a/b/../c", "/a/c"},
        {"/a/b/..", "/a/"},
        {"/a/..", "/"},
        {"/a/b/../../c", "/c"},
        {"/a/.//../b/", "/b/"},
        // Above the root stays at the root.
        {"/..", "/"},
        {"/../a", "/a"},
        {"/../../../etc/passwd", "/etc/passwd"},
        {"/a/../../b", "/b"},
        {"/..//../.", "/"},
        // Paths that do not start with "/" are not touched.
        {"", ""},
        {"a/../b", "a/../b"},
        {"*", "*"},
    };
    for (const auto& [path, tidied] : cases) {
        EXPECT_EQ(tidy(path), tidied) << path;
    }
}

TEST(RequestPath, AnAbsoluteFormTargetGivesItsPathAndQuery) {
    // A scheme must start with a letter, may hold letters, digits, "+", "-" and ".", and must be
    // followed by "://". Anything else, including a scheme-relative "//host", is returned as sent.
    // An authority with no path gives "/", even when a query or fragment follows it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://host/app.js", "/app.js"},
        {"http://host:8884/a/b?x=1#f", "/a/b?x=1#f"},
        {"https://user@host/", "/"},
        {"HTTP://HOST/X", "/X"},
        {"web+app.1-x://h/p", "/p"},
        {"http://host", "/"},
        {"http://host?x", "/"},
        {"http://host#f", "/"},
        {"http://", "/"},
        // Not an absolute form: as sent.
        {"/app.js", "/app.js"},
        {"//host/app.js", "//host/app.js"},
        {"http:/host/app.js", "http:/host/app.js"},
        {"http:host", "http:host"},
        {"1a://host/x", "1a://host/x"},
        {"ht tp://host/x", "ht tp://host/x"},
        {"*", "*"},
        {"", ""},
    };
    for (const auto& [target, origin] : cases) {
        EXPECT_EQ(origin_form(ByteSlice::of(target)).view(), origin) << target;
    }
}

}  // namespace
}  // namespace sitepack
