#include "http/status_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace sitepack::http {
namespace {

TEST(StatusTable, SixtyTwoPhrases) {
    int with_phrase = 0;
    for (std::uint16_t status = 0; status < 1024; ++status) {
        if (reason_phrase(status)) ++with_phrase;
    }
    EXPECT_EQ(with_phrase, 62);
    const std::pair<std::uint16_t, const char*> phrases[] = {
        {100, "Continue"},
        {103, "Early Hints"},
        {203, "Non-Authoritative Information"},
        {226, "IM Used"},
        {300, "Multiple Choice"},
        {308, "Permanent Redirect"},
        {418, "I'm a teapot"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [status, phrase] : phrases) {
        ASSERT_TRUE(reason_phrase(status).has_value()) << status;
        EXPECT_EQ(reason_phrase(status)->view(), phrase);
    }
    for (std::uint16_t none : {0, 99, 199, 209, 299, 306, 419, 420, 427, 430, 509, 512, 1023}) {
        EXPECT_FALSE(reason_phrase(none).has_value()) << none;
    }
}

}  // namespace
}  // namespace sitepack::http
