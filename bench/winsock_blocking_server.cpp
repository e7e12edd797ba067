// Reference server for the serving benchmark under Wine: a blocking thread
// per connection, answering every request head with the same 1 KiB
// keep-alive response.
//
//   winsock_blocking_server.exe PORT
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The content-length header matches the 1024-byte body. There is no Connection header, so an
// HTTP/1.1 client keeps the connection open.
std::string make_response() {
    std::string body(1024, 'x');
    return "HTTP/1.1 200 OK\r\ncontent-length: 1024\r\n\r\n" + body;
}

const std::string kResponse = make_response();

// `matched` lives across recv calls, so a "\r\n\r\n" split between two reads is still counted
// once.
void serve(SOCKET socket) {
    static const char kEnd[] = "\r\n\r\n";
    char input[4096];
    int matched = 0;
    std::string output;
    for (;;) {
        const int got = recv(socket, input, sizeof input, 0);
        if (got <= 0) break;
        output.clear();
        for (int i = 0; i < got; ++i) {
            // A byte that matches the next expected byte advances the count. A stray '\r' restarts
            // the count at 1, because it may begin a new terminator. For "\r\r\n\r\n" the count
            // goes 1, 1, 2, 3, 4.
            matched = input[i] == kEnd[matched] ? matched + 1 : (input[i] == '\r' ? 1 : 0);
            if (matched == 4) {
                // One response is queued per head found in this read, so pipelined heads all get
                // their answers from one send loop.
                output += kResponse;
                matched = 0;
            }
        }
        std::size_t sent = 0;
        // send may write only part of the buffer, so it is repeated from the offset reached. A
        // failure leaves bytes unsent and ends the connection below.
        while (sent < output.size()) {
            const int n = send(socket, output.data() + sent, static_cast<int>(output.size() - sent), 0);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (sent < output.size()) break;
    }
    closesocket(socket);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 1;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    for (;;) {
        SOCKET socket = accept(listener, nullptr, nullptr);
        if (socket == INVALID_SOCKET) continue;
        BOOL on = TRUE;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // Each connection gets its own detached thread. The listener is never closed.
        std::thread(serve, socket).detach();
    }
}
