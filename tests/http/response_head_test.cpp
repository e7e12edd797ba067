#include "http/response_head.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace sitepack::http {
namespace {

struct HeadCase {
    const char* name;
    Version request_version;
    std::uint16_t status;
    bool keep_alive;
    std::uint64_t body_size;
    std::string expected;
};

TEST(ResponseHead, IsWrittenIntoAFixedBufferByteForByte) {
    const HeaderLine allow{ByteSlice::of("allow"), ByteSlice::of("GET, HEAD")};
    const HeadCase cases[] = {
        {"kept", Version::Http11, 200, true, 5, "HTTP/1.1 200 OK\r\ncontent-length: 5\r\nallow: GET, HEAD\r\n\r\n"},
        {"closed", Version::Http11, 404, false, 0,
         "HTTP/1.1 404 Not Found\r\nconnection: close\r\ncontent-length: 0\r\nallow: GET, HEAD\r\n\r\n"},
        {"kept for HTTP/1.0", Version::Http10, 299, true, 12,
         "HTTP/1.1 299 \r\nconnection: keep-alive\r\ncontent-length: 12\r\nallow: GET, HEAD\r\n\r\n"},
    };
    for (const HeadCase& k : cases) {
        std::array<std::uint8_t, 256> buffer{};
        BufferOutput out(buffer);
        ResponseOptions options;
        options.status = k.status;
        options.extra_headers = {&allow, 1};
        ASSERT_TRUE(write_response_head(out, k.request_version, k.body_size, options, k.keep_alive).ok()) << k.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), out.size()), k.expected) << k.name;
    }
}

TEST(ResponseHead, APieceThatDoesNotFitIsNotWrittenAtAll) {
    std::array<std::uint8_t, 30> buffer{};
    BufferOutput out(buffer);
    ASSERT_TRUE(out.write(ByteSlice::of("HTTP/1.1 431 ")).ok());
    const Status closing = write_closing_head(out, 431);
    ASSERT_FALSE(closing.ok());
    EXPECT_EQ(closing.error(), ErrorCode::HttpHeadersOversize);
    EXPECT_EQ(out.size(), 13u);
}

}  // namespace
}  // namespace sitepack::http
