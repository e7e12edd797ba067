/*
 * Decides by extension alone whether a file is worth storing compressed. is_compressible_name
 * drops everything up to the last "/", takes the text after the last "." and compares it, ignoring
 * ASCII case, against a fixed list of text, script, markup, manifest, wasm and uncompressed font
 * extensions.
 */
#include "compress/compressible_type.h"

#include "base/ascii.h"

namespace sitepack {
namespace {

constexpr std::string_view kCompressibleExtensions[] = {
    // documents and text
    "html",
    "htm",
    "xhtml",
    "txt",
    "md",
    "csv",
    "tsv",
    "rst",
    "vtt",
    "ics",
    "yaml",
    "yml",
    "toml",
    // styles and scripts, with their source maps
    "css",
    "js",
    "mjs",
    "cjs",
    "map",
    // data and markup
    "json",
    "jsonld",
    "xml",
    "rss",
    "atom",
    "xsl",
    "xslt",
    "svg",
    // manifests
    "webmanifest",
    "manifest",
    "appcache",
    // code and fonts stored uncompressed
    "wasm",
    "ttf",
    "otf",
    "eot",
    "ico",
};

}  // namespace

bool is_compressible_name(std::string_view name) {
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A leading dot marks a hidden name, not an extension, so ".htaccess" gives false, as does
    // "README" with no dot at all; "assets/app.min.JS" keeps "app.min.JS", takes "JS" and matches
    // "js".
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    for (std::string_view compressible : kCompressibleExtensions) {
        if (equals_ignoring_ascii_case(extension, compressible)) return true;
    }
    return false;
}

}  // namespace sitepack
