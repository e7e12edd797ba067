#include "http/accept_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/head_parser.h"

namespace sitepack::http {
namespace {

// The codings a head with these accept-encoding lines admits.
AcceptedCodings accepted(const std::vector<std::string>& lines) {
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (const std::string& line : lines) head += "Accept-Encoding: " + line + "\r\nX-Between: 1\r\n";
    head += "\r\n";
    const Result<ParsedRequest> parsed = parse_head(ByteSlice::of(head));
    EXPECT_TRUE(parsed.ok()) << head;
    return parsed ? accepted_codings(*parsed) : AcceptedCodings{};
}

TEST(AcceptEncoding, QValuesRefusalsAndTheWildcard) {
    struct Case {
        std::vector<std::string> lines;
        AcceptedCodings codings;  // identity, br, gzip
    };
    const Case cases[] = {
        // No field: the file itself only.
        {{}, {1000, 0, 0}},
        // An empty field: no coding.
        {{""}, {1000, 0, 0}},
        // What browsers send.
        {{"gzip, deflate, br, zstd"}, {1000, 1000, 1000}},
        {{"gzip, deflate"}, {1000, 0, 1000}},
        // Q-values, in thousandths; any case and blanks around them.
        {{"br;q=0.8, gzip;q=0.5"}, {1000, 800, 500}},
        {{"br ; Q=0.123 ,gzip;q=1.0"}, {1000, 123, 1000}},
        {{"br;q=1.000, gzip;q=0."}, {1000, 1000, 0}},
        {{"BR, X-GZIP"}, {1000, 1000, 1000}},
        {{"br;level=5;q=0.4"}, {1000, 400, 0}},
        // Refusals.
        {{"br;q=0, gzip"}, {1000, 0, 1000}},
        {{"gzip, identity;q=0"}, {0, 0, 1000}},
        {{"*;q=0"}, {0, 0, 0}},
        {{"*;q=0, identity"}, {1000, 0, 0}},
        {{"*;q=0, br;q=0.1"}, {0, 100, 0}},
        // The wildcard gives its q-value to every coding not listed.
        {{"*"}, {1000, 1000, 1000}},
        {{"br;q=0, *;q=0.3"}, {300, 0, 300}},
        // A coding listed twice keeps its highest q-value.
        {{"gzip;q=0, gzip;q=0.7"}, {1000, 0, 700}},
        // Lines are one list.
        {{"br;q=0.2", "gzip"}, {1000, 200, 1000}},
        {{"identity;q=0", "br"}, {0, 1000, 0}},
        // Q-values that are none: the element is ignored.
        {{"br;q=2, gzip"}, {1000, 0, 1000}},
        {{"br;q=0.5x, gzip;q=1.0001"}, {1000, 0, 0}},
        {{"br;q=, gzip;q=-1"}, {1000, 0, 0}},
        {{"br;q=.5"}, {1000, 0, 0}},
        // Codings this server has no variant for change nothing.
        {{"deflate, zstd, compress"}, {1000, 0, 0}},
        {{",,  , br"}, {1000, 1000, 0}},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& line : c.lines) label += "[" + line + "] ";
        const AcceptedCodings got = accepted(c.lines);
        EXPECT_EQ(got.identity, c.codings.identity) << label;
        EXPECT_EQ(got.br, c.codings.br) << label;
        EXPECT_EQ(got.gzip, c.codings.gzip) << label;
    }
}

TEST(AcceptEncoding, TheSmallestAdmittedRepresentationIsSent) {
    using C = StoredCoding;
    struct Case {
        const char* name;
        StoredSizes sizes;
        AcceptedCodings accepted;
        StoredCoding chosen;
    };
    const Case cases[] = {
        {"no variants", {100, {}, {}}, {1000, 1000, 1000}, C::Identity},
        {"br smallest", {100, 20, 30}, {1000, 1000, 1000}, C::Br},
        {"gzip smallest", {100, 40, 30}, {1000, 1000, 1000}, C::Gzip},
        {"only gzip stored", {100, {}, 30}, {1000, 1000, 1000}, C::Gzip},
        {"br refused", {100, 20, 30}, {1000, 0, 1000}, C::Gzip},
        {"both refused", {100, 20, 30}, {1000, 0, 0}, C::Identity},
        {"a variant larger than the file", {10, 20, 30}, {1000, 1000, 1000}, C::Identity},
        {"identity refused, the larger variant", {10, 20, {}}, {0, 1000, 1000}, C::Br},
        {"nothing admitted: identity all the same", {100, 20, 30}, {0, 0, 0}, C::Identity},
        {"q-value does not outweigh size", {100, 20, 30}, {1000, 100, 1000}, C::Br},
        // Ties: the higher q-value, then identity, br, gzip.
        {"tie broken by q", {100, 30, 30}, {1000, 500, 900}, C::Gzip},
        {"tie with equal q: br first", {100, 30, 30}, {1000, 800, 800}, C::Br},
        {"tie with the file: identity", {30, 30, 30}, {1000, 1000, 1000}, C::Identity},
        {"tie with the file, variant preferred", {30, 30, {}}, {500, 1000, 0}, C::Br},
        {"empty file and empty variant", {0, 0, 0}, {1000, 1000, 1000}, C::Identity},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_coding(c.sizes, c.accepted), c.chosen) << c.name;
    }
    EXPECT_EQ(content_coding_name(C::Br), "br");
    EXPECT_EQ(content_coding_name(C::Gzip), "gzip");
    EXPECT_EQ(content_coding_name(C::Identity), std::nullopt);
}

}  // namespace
}  // namespace sitepack::http
