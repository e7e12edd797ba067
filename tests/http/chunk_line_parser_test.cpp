/*
 * Drives ChunkLineParser one byte at a time through a table of chunk-size lines, and checks the
 * state it reaches and, for Data, the parsed length. The rows accept hex digits in either case and
 * an optional ';' extension that blanks may precede, and require a CR LF ending. A leading blank,
 * a bare LF, a '0x' prefix or a blank right before CR ends in Invalid. Rows cut off mid-line check
 * the states Extension, BeforeExtension and AfterCr.
 */
#include "http/chunk_line_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace sitepack::http {
namespace {

TEST(ChunkLineParser, SizeLinesAndTheirFaults) {
    struct Case {
        std::string line;
        ChunkLineParser::State state;
        std::uint64_t length;
    };
    // fffffffffffffffd is the largest size these rows accept; fffffffffffffffe is already Invalid.
    const Case cases[] = {
        {"4\r\n", ChunkLineParser::State::Data, 4},
        {"1aF\r\n", ChunkLineParser::State::Data, 0x1af},
        {"2E\r\n", ChunkLineParser::State::Data, 0x2e},
        {"4;name=value\r\n", ChunkLineParser::State::Data, 4},
        {"4 ; x\r\n", ChunkLineParser::State::Data, 4},
        {"4\t;\n\r\n", ChunkLineParser::State::Invalid, 4},
        {"1aF\n", ChunkLineParser::State::Invalid, 0},
        {"G\r\n", ChunkLineParser::State::Invalid, 0},
        {"\n", ChunkLineParser::State::Invalid, 0},
        {"\r\n", ChunkLineParser::State::Invalid, 0},
        {";x\r\n", ChunkLineParser::State::Invalid, 0},
        {" 4\r\n", ChunkLineParser::State::Invalid, 0},
        {"0x2e\r\n", ChunkLineParser::State::Invalid, 0},
        {"4 \r\n", ChunkLineParser::State::Invalid, 0},
        {"4 x\r\n", ChunkLineParser::State::Invalid, 0},
        {"4g\r\n", ChunkLineParser::State::Invalid, 0},
        {"4\r4", ChunkLineParser::State::Invalid, 4},
        {"4;a\rb", ChunkLineParser::State::Invalid, 4},
        {"fffffffffffffffd\r\n", ChunkLineParser::State::Data, 0xfffffffffffffffdULL},
        {"fffffffffffffffe\r\n", ChunkLineParser::State::Invalid, 0x0fffffffffffffffULL},
        {"4;x", ChunkLineParser::State::Extension, 4},
        {"4 \t", ChunkLineParser::State::BeforeExtension, 4},
        {"4\r", ChunkLineParser::State::AfterCr, 4},
    };
    for (const Case& k : cases) {
        ChunkLineParser parser;
        for (char b : k.line) {
            // Feeding stops at the first Data or Invalid, so the expected state is where the
            // parser first settled; the trailing CR LF of "4\t;\n\r\n" is never fed.
            if (parser.state == ChunkLineParser::State::Data || parser.state == ChunkLineParser::State::Invalid) break;
            parser.feed(static_cast<std::uint8_t>(b));
        }
        EXPECT_EQ(parser.state, k.state) << testing::PrintToString(k.line);
        // The length column is compared only for rows that end in Data.
        if (k.state == ChunkLineParser::State::Data) {
            EXPECT_EQ(parser.length, k.length) << k.line;
        }
    }
}

}  // namespace
}  // namespace sitepack::http
