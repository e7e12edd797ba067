/*
 * Checks how a key's extension picks a Content-Type value, and the helper that extracts that
 * extension. The first test runs one table of key and expected-type rows through content_type_for.
 * The rows cover every listed extension, mixed case, dots outside the last path component, and
 * lookalike extensions. The second test checks key_extension on its own.
 */
#include "server/content_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace sitepack {
namespace {

// One row of the table: a key and the type it must get, where nullopt means the key must get no
// type at all.
struct TypeCase {
    std::string_view key;
    std::optional<std::string_view> type;
};

// "/app.js.map" gives application/json because only "map", after the last dot, counts. "/.css"
// still gives CSS because the text after its dot is "css", even with nothing before the dot.
TEST(ContentTypes, EveryTableEntryAndTheCasesAroundIt) {
    const TypeCase cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/old.htm", "text/html; charset=utf-8"},
        {"/site.css", "text/css; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/app.mjs", "text/javascript; charset=utf-8"},
        {"/data.json", "application/json"},
        {"/app.js.map", "application/json"},
        {"/site.webmanifest", "application/manifest+json"},
        {"/notes.txt", "text/plain; charset=utf-8"},
        {"/README.md", "text/markdown; charset=utf-8"},
        {"/table.csv", "text/csv; charset=utf-8"},
        {"/feed.xml", "application/xml"},
        {"/logo.svg", "image/svg+xml"},
        {"/a.png", "image/png"},
        {"/a.jpg", "image/jpeg"},
        {"/a.jpeg", "image/jpeg"},
        {"/a.gif", "image/gif"},
        {"/a.webp", "image/webp"},
        {"/a.avif", "image/avif"},
        {"/favicon.ico", "image/x-icon"},
        {"/m.wasm", "application/wasm"},
        {"/f.woff", "font/woff"},
        {"/f.woff2", "font/woff2"},
        {"/f.ttf", "font/ttf"},
        {"/f.otf", "font/otf"},
        {"/doc.pdf", "application/pdf"},
        {"/v.mp4", "video/mp4"},
        {"/v.webm", "video/webm"},
        {"/s.mp3", "audio/mpeg"},
        {"/s.ogg", "audio/ogg"},
        {"/s.wav", "audio/wav"},
        {"/all.zip", "application/zip"},
        // Case does not matter.
        {"/INDEX.HTML", "text/html; charset=utf-8"},
        {"/Logo.Svg", "image/svg+xml"},
        {"/site.WebManifest", "application/manifest+json"},
        // Only the text after the last "." of the last component counts.
        {"/archive.tar.gz", std::nullopt},
        {"/page.html.bak", std::nullopt},
        {"/dir.html/readme", std::nullopt},
        {"/v1.2/notes", std::nullopt},
        {"/no-extension", std::nullopt},
        {"/ends-with-dot.", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/.css", "text/css; charset=utf-8"},
        // Near misses are not in the table.
        {"/a.htmlx", std::nullopt},
        {"/a.jsx", std::nullopt},
        {"/a.webmanifests", std::nullopt},
        {"/a.h", std::nullopt},
    };
    for (const TypeCase& c : cases) {
        // Streaming the key into the message names the failing row, since every row shares this
        // one expectation.
        EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
    }
}

TEST(ContentTypes, ExtensionIsTheTextAfterTheLastDotOfTheLastComponent) {
    // "d.tar.gz" is the last component, and its last dot leaves "gz". In "/a.b/c" the only dot is
    // in an earlier component, so the result is empty.
    EXPECT_EQ(key_extension("/a/b.c/d.tar.gz"), "gz");
    EXPECT_EQ(key_extension("/a.b/c"), "");
    EXPECT_EQ(key_extension("/trailing."), "");
    EXPECT_EQ(key_extension("name.txt"), "txt");
}

}  // namespace
}  // namespace sitepack
