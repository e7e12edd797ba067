#pragma once
// What a client of the shared framing table must see, whatever served it:
// the first answer's status, then either the close it announced or the next
// request's answer, and never an answer to the request hidden in the body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/framing_cases.h"

namespace sitepack::server_test {

// The status lines of the answers in `transcript`, in order.
inline std::vector<std::string> status_lines(const std::string& transcript) {
    std::vector<std::string> lines;
    for (std::size_t at = transcript.find("HTTP/1.1 "); at != std::string::npos;
         at = transcript.find("HTTP/1.1 ", at + 1)) {
        lines.push_back(transcript.substr(at, transcript.find("\r\n", at) - at));
    }
    return lines;
}

// `hidden_answer` is the body the hidden request's path would be answered with.
inline void expect_no_request_hidden(const http::framing::FramingCase& k, const std::string& transcript,
                                     const std::string& hidden_answer) {
    const std::vector<std::string> lines = status_lines(transcript);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(9, 3), std::to_string(k.status));
    if (k.kept) {
        // The next request, for a path the site lacks, and nothing else.
        EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "HTTP/1.1 404 Not Found"}));
    } else {
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_NE(transcript.find("connection: close\r\n"), std::string::npos);
    }
    EXPECT_EQ(transcript.find(hidden_answer), std::string::npos);
}

}  // namespace sitepack::server_test
