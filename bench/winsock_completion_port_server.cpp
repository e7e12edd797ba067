// Reference server for the serving benchmark under Wine: the smallest
// completion-port design. One thread accepts with a blocking accept, two
// threads take completions of overlapped WSARecv/WSASend from one port, and
// every request head is answered with the same 1 KiB keep-alive response.
//
//   winsock_completion_port_server.exe PORT
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string make_response() {
    std::string body(1024, 'x');
    return "HTTP/1.1 200 OK\r\ncontent-length: 1024\r\n\r\n" + body;
}

const std::string kResponse = make_response();

// complete() casts the OVERLAPPED pointer the port returns back to the Connection, so `overlapped`
// must stay the first member. `sending` tells which kind of operation just finished. Each
// connection has at most one operation outstanding, so only one worker touches it at a time.
struct Connection {
    OVERLAPPED overlapped{};
    SOCKET socket = INVALID_SOCKET;
    bool sending = false;
    char input[4096];
    std::string output;
    std::size_t sent = 0;
    int matched = 0;  // bytes of "\r\n\r\n" matched so far
};

// The OVERLAPPED is cleared before reuse. WSA_IO_PENDING means the receive is queued. Any other
// failure frees the connection, so the caller must not use `c` afterwards.
void start_receive(Connection* c) {
    c->sending = false;
    c->overlapped = OVERLAPPED{};
    WSABUF buffer{sizeof(c->input), c->input};
    DWORD flags = 0;
    if (WSARecv(c->socket, &buffer, 1, nullptr, &flags, &c->overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING) {
        closesocket(c->socket);
        delete c;
    }
}

void start_send(Connection* c) {
    c->sending = true;
    c->overlapped = OVERLAPPED{};
    // The buffer starts at `sent`, so a partial send resumes where the previous one stopped.
    WSABUF buffer{static_cast<ULONG>(c->output.size() - c->sent), c->output.data() + c->sent};
    if (WSASend(c->socket, &buffer, 1, nullptr, 0, &c->overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING) {
        closesocket(c->socket);
        delete c;
    }
}

// Worker loop that blocks on the shared port. A null overlapped means no completion was taken, so
// it waits again. A failed operation or a zero-byte completion, such as a peer closing during a
// receive, frees the connection.
void complete(HANDLE port) {
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE);
        if (overlapped == nullptr) continue;
        auto* c = reinterpret_cast<Connection*>(overlapped);
        if (!ok || bytes == 0) {
            closesocket(c->socket);
            delete c;
            continue;
        }
        if (c->sending) {
            // After a partial send the rest is sent again. Once everything is out, the connection
            // goes back to receiving.
            c->sent += bytes;
            if (c->sent < c->output.size()) {
                start_send(c);
            } else {
                start_receive(c);
            }
            continue;
        }
        static const char kEnd[] = "\r\n\r\n";
        int heads = 0;
        for (DWORD i = 0; i < bytes; ++i) {
            // Same terminator matching as the blocking server. The count is kept in the
            // Connection, so a terminator split across receives still matches.
            c->matched = c->input[i] == kEnd[c->matched] ? c->matched + 1 : (c->input[i] == '\r' ? 1 : 0);
            if (c->matched == 4) {
                ++heads;
                c->matched = 0;
            }
        }
        // No complete head yet, so the worker only receives more and sends nothing.
        if (heads == 0) {
            start_receive(c);
            continue;
        }
        c->output.clear();
        // One response per head: two pipelined heads in one read give two responses, sent by a
        // single WSASend chain.
        for (int i = 0; i < heads; ++i) c->output += kResponse;
        c->sent = 0;
        start_send(c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 1;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    // The port's concurrency of 2 matches the two worker threads started below.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back(complete, port);
    for (;;) {
        SOCKET socket = accept(listener, nullptr, nullptr);
        if (socket == INVALID_SOCKET) continue;
        BOOL on = TRUE;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // The connection is heap-allocated. Whichever path ends it closes the socket and deletes
        // it.
        auto* c = new Connection;
        c->socket = socket;
        // The key is 0 and never read, because completions are identified by their OVERLAPPED
        // pointer.
        CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), port, 0, 0);
        start_receive(c);
    }
}
