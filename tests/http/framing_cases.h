#pragma once
// Requests whose framing a stricter front end could read otherwise: each row
// hides a complete request (kHidden) where this server must not look for one.
// A row that keeps the connection is followed by kNext, which must be the only
// other request answered.

#include <cstdint>
#include <string>
#include <vector>

namespace sitepack::http::framing {

// 44 bytes, a request for a path the first request never names.
inline const std::string kHidden = "GET /app.js HTTP/1.1\r\nHost: smuggled-app\r\n\r\n";
inline const std::string kNext = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";

struct FramingCase {
    const char* name;
    std::string request;   // head and body as the client sends them
    std::uint16_t status;  // of the first answer: 400 for a head that is refused
    bool kept;             // the connection carries kNext (else it closes after the answer)
};

inline std::string post(const std::string& lines) { return "POST / HTTP/1.1\r\nHost: a\r\n" + lines; }

inline std::string post_chunked(const std::string& body) { return post("Transfer-Encoding: chunked\r\n\r\n") + body; }

inline std::vector<FramingCase> framing_cases() {
    return {
        // Header lines.
        {"space before the colon", post("Content-Length : 44\r\n\r\n") + kHidden, 400, false},
        {"tab before the colon", post("Content-Length\t: 44\r\n\r\n") + kHidden, 400, false},
        {"blank before the colon of transfer-encoding", post("Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n") + kHidden,
         400, false},
        {"line without a colon", post("Content-Length 44\r\n\r\n") + kHidden, 400, false},
        {"vertical tab before the colon of transfer-encoding",
         post("Transfer-Encoding\x0b: chunked\r\nContent-Length: 44\r\n\r\n") + kHidden, 400, false},
        {"NUL in a field value", post("X: a" + std::string(1, '\0') + "\r\nContent-Length: 44\r\n\r\n") + kHidden, 400,
         false},
        {"no host in HTTP/1.1", "POST / HTTP/1.1\r\nContent-Length: 44\r\n\r\n" + kHidden, 400, false},
        {"host twice", post("Host: b\r\nContent-Length: 44\r\n\r\n") + kHidden, 400, false},
        {"bare LF inside the head", post("X: a\nContent-Length: 44\r\n\r\n") + kHidden, 400, false},
        {"bare CR inside the head", post("X: a\rContent-Length: 44\r\n\r\n") + kHidden, 400, false},
        {"bare CR in the request line", "POST /\r HTTP/1.1\r\nHost: a\r\nContent-Length: 44\r\n\r\n" + kHidden, 400,
         false},
        {"bare LF at the very end of the head", post("Content-Length: 44\r\n\n") + kHidden, 400, false},
        {"head ended by LF LF", "POST / HTTP/1.1\nHost: a\nContent-Length: 44\n\n" + kHidden, 400, false},
        // Content length.
        {"length with a plus sign", post("Content-Length: +44\r\n\r\n") + kHidden, 400, false},
        {"length with a separator", post("Content-Length: 4_4\r\n\r\n") + kHidden, 400, false},
        {"length minus zero", post("Content-Length: -0\r\n\r\n") + kHidden, 400, false},
        // Chunk sizes.
        {"size that is not hex", post_chunked("0x2e\r\n\r\n" + kHidden + "\r\n0\r\n\r\n"), 405, false},
        {"empty size line", post_chunked("\r\n\r\n" + kHidden), 405, false},
        {"size line ended by a bare LF", post_chunked("0\n\r\n" + kHidden), 405, false},
        {"size followed by a blank and CR LF", post_chunked("0 \r\n\r\n" + kHidden), 405, false},
        {"bare LF ends an extension", post_chunked("0;x\n\r\n" + kHidden), 405, false},
        {"trailer section ended by bare LFs", post_chunked("0\r\nX: 1\n\n" + kHidden), 405, false},
        // Transfer codings in HTTP/1.0, which has none: the body's end is
        // uncertain whether or not a length comes with them.
        {"transfer-encoding in HTTP/1.0",
         "POST / HTTP/1.0\r\nHost: a\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             kHidden,
         400, false},
        {"transfer-encoding and a length in HTTP/1.0",
         "POST / HTTP/1.0\r\nHost: a\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\nContent-Length: 49\r\n"
         "\r\n0\r\n\r\n" +
             kHidden,
         400, false},
        // Connection tokens.
        {"close after keep-alive in one list", post("Connection: keep-alive, close\r\n\r\n") + kHidden, 405, false},
        {"close in any case among other tokens", post("Connection: foo ,\tCLOSE\r\n\r\n") + kHidden, 405, false},
        {"close on an earlier connection line", post("Connection: close\r\nConnection: keep-alive\r\n\r\n") + kHidden,
         405, false},
        // Framing this server and a strict reader agree on: the hidden request
        // is body bytes and is dropped.
        {"length of the hidden request", post("Content-Length: 44\r\n\r\n") + kHidden, 405, true},
        {"length with leading zeros", post("Content-Length: 0044\r\n\r\n") + kHidden, 405, true},
        {"uppercase hex size", post_chunked("2C\r\n" + kHidden + "\r\n0\r\n\r\n"), 405, true},
        {"hex size with an extension after blanks", post_chunked("002c \t;n=v\r\n" + kHidden + "\r\n0;x\r\n\r\n"), 405,
         true},
        {"trailer section", post_chunked("2c\r\n" + kHidden + "\r\n0\r\nX: 1\r\n\r\n"), 405, true},
        {"keep-alive token keeps an HTTP/1.0 connection",
         "POST / HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 44\r\n\r\n" + kHidden, 405, true},
        // Leniency that does not decide framing.
        {"bytes above 0x7f and tabs in an ignored field",
         post("X-Odd: \xff\t\"a\"\x80\r\nContent-Length: 44\r\n\r\n") + kHidden, 405, true},
        {"an empty line before the request line", "\r\n" + post("Content-Length: 44\r\n\r\n") + kHidden, 405, true},
    };
}

}  // namespace sitepack::http::framing
