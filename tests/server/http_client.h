/*
 * Answers are parsed from a per-client buffer of received bytes: read_answer takes one head and,
 * unless the request was HEAD, exactly content-length bytes of body from it, so bytes already
 * received of a following pipelined answer stay for the next call. request builds the text with
 * request_text, sends it and reads one answer. closed_by_server and receive_some drain what is
 * left at the end of a test, and the socket closes when the Client is destroyed.
 */
#pragma once
// A small HTTP client for the server tests: it sends bytes exactly as given
// over a real loopback connection and reads answers framed by content-length.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sockets.h"
#include "support/blocking_socket.h"
#include "support/socket_pair.h"

namespace sitepack::server_test {

// Generous bound for one receive: only a broken server ever reaches it.
inline constexpr std::int32_t kClientTimeoutMs = 30'000;

// One parsed answer; headers keeps every header line in arrival order, duplicates included.
struct Answer {
    std::string status_line;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string head;                                          // as received
    std::string body;

    // Returns the first header whose stored name equals name exactly, so callers must pass the
    // name in lower case.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) return value;
        }
        return std::nullopt;
    }
};

// Every request carries host: test before the extra lines; request_text("GET", "/a") gives "GET /a
// HTTP/1.1\r\nhost: test\r\n\r\n".
inline std::string request_text(std::string_view method, std::string_view target,
                                std::initializer_list<std::string_view> headers = {},
                                std::string_view version = "HTTP/1.1") {
    std::string text;
    text.append(method).append(" ").append(target).append(" ").append(version).append("\r\nhost: test\r\n");
    for (std::string_view header : headers) text.append(header).append("\r\n");
    text.append("\r\n");
    return text;
}

class Client {
public:
    explicit Client(std::uint16_t port) : socket_(test_support::connect_loopback(port)) {}
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return socket_.valid(); }
    const platform::Socket& socket() const { return socket_; }

    bool send(std::string_view bytes) { return test_support::send_all(socket_, bytes); }

    // The next answer; nullopt when the connection ends before it is whole.
    std::optional<Answer> read_answer(bool answer_to_head = false) {
        std::size_t end;
        // Blocks for more bytes until a blank line ends the head; a closed, failed or timed-out
        // receive gives nullopt with pending_ left as it was.
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return std::nullopt;
        }
        Answer answer;
        answer.head = pending_.substr(0, end + 4);
        pending_.erase(0, end + 4);
        std::size_t line_start = 0;
        bool first = true;
        // Stops before the final blank line: for "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" of 25 bytes,
        // the second line ends at 23, which equals size minus 2.
        while (line_start < answer.head.size() - 2) {
            const std::size_t line_end = answer.head.find("\r\n", line_start);
            const std::string line = answer.head.substr(line_start, line_end - line_start);
            line_start = line_end + 2;
            if (first) {
                answer.status_line = line;
                first = false;
                continue;
            }
            const std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            // Header names are lowered byte by byte in ASCII, so lookups need not care how the
            // server cased them.
            for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            // A line without a colon becomes a name with an empty value; leading spaces of a value
            // are dropped, trailing ones kept.
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            answer.headers.emplace_back(std::move(name), std::move(value));
        }
        // An answer to HEAD has no body, so reading stops at the head whatever its content-length
        // says.
        if (!answer_to_head) {
            const std::optional<std::string> length = answer.header("content-length");
            // Without content-length the answer cannot be framed; its head has already been taken
            // out of pending_ at this point.
            if (!length) return std::nullopt;
            const std::size_t size = std::stoull(*length);
            while (pending_.size() < size) {
                if (!fill()) return std::nullopt;
            }
            answer.body = pending_.substr(0, size);
            pending_.erase(0, size);
        }
        return answer;
    }

    std::optional<Answer> request(std::string_view method, std::string_view target,
                                  std::initializer_list<std::string_view> headers = {},
                                  std::string_view version = "HTTP/1.1") {
        if (!send(request_text(method, target, headers, version))) return std::nullopt;
        return read_answer(method == "HEAD");
    }

    // Reads until the server ends the connection; true when it did so in an
    // orderly way with nothing more sent.
    bool closed_by_server() {
        for (;;) {
            std::uint8_t chunk[4096];
            const Result<std::size_t> got = test_support::receive_within(socket_, chunk, kClientTimeoutMs);
            if (!got) return false;
            // An orderly end counts only if no unread bytes remain, including ones left over from
            // earlier reads.
            if (*got == 0) return pending_.empty();
            pending_.append(reinterpret_cast<const char*>(chunk), *got);
        }
    }

    // Reads up to `count` bytes of whatever comes next.
    std::size_t receive_some(std::size_t count) {
        std::size_t received = 0;
        // Bytes are only counted, then discarded; one receive may bring up to 65536 bytes, so the
        // total can pass count.
        while (received < count) {
            std::uint8_t chunk[65536];
            const Result<std::size_t> got = test_support::receive_within(socket_, chunk, kClientTimeoutMs);
            if (!got || *got == 0) break;
            received += *got;
        }
        return received;
    }

    void shut_down_sending() { test_support::shut_down_sending(socket_); }

    // Both reset and close leave socket_ empty, so the destructor's close does nothing afterwards.
    void reset() {
        if (socket_.valid()) test_support::reset_and_close(socket_);
        socket_ = {};
    }

    void close() {
        if (socket_.valid()) test_support::close_test_socket(socket_);
        socket_ = {};
    }

private:
    // Appends one receive to pending_; false on end of stream, failure or the 30-second timeout.
    bool fill() {
        std::uint8_t chunk[65536];
        const Result<std::size_t> got = test_support::receive_within(socket_, chunk, kClientTimeoutMs);
        if (!got || *got == 0) return false;
        pending_.append(reinterpret_cast<const char*>(chunk), *got);
        return true;
    }

    platform::Socket socket_;
    std::string pending_;
};

}  // namespace sitepack::server_test
