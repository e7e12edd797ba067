/*
 * Checks is_compressible_name against two fixed lists of site paths. Text, script, style, data,
 * font and wasm names must be accepted at any directory depth and in upper case. Already
 * compressed, extensionless and misleading names must be rejected.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "compress/compressible_type.h"

namespace sitepack {
namespace {

TEST(CompressibleType, TextScriptsStylesDataFontsAndWasmAreCompressible) {
    for (std::string_view name :
         {"/index.html", "/a/b/style.CSS", "/app.mjs", "/app.js.map", "/data.json", "/logo.svg", "/feed.xml",
          "/site.webmanifest", "/module.wasm", "/font.ttf", "/font.otf", "/notes.txt", "/_static/searchindex.js"}) {
        EXPECT_TRUE(is_compressible_name(name)) << name;
    }
}

// "/.html" has no stem before its dot, and "/dir.html/file" carries its extension only on a
// directory, so neither counts as an HTML file.
TEST(CompressibleType, CompressedAndExtensionlessNamesAreNot) {
    for (std::string_view name : {"/photo.png", "/photo.jpg", "/font.woff2", "/font.woff", "/a.zip", "/a.js.gz",
                                  "/a.css.br", "/README", "/.html", "/dir.html/file", "/objects.inv"}) {
        EXPECT_FALSE(is_compressible_name(name)) << name;
    }
}

}  // namespace
}  // namespace sitepack
