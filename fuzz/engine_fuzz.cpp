// Fuzz driver for the serving engine itself: one loop on a loopback listener,
// with short deadlines and a limit of two connections, serves each input as
// a client sends it: in pieces whose sizes come from the input, beside idle
// connections that the limit makes room against, ending with the client's
// end of the stream or a reset. The timer wheel, accepting, eviction and
// every phase of a connection run as they do in the product.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bundle/path_index.h"
#include "bundle/path_map.h"
#include "server/event_engine.h"
#include "server/listener.h"
#include "support/socket_pair.h"

namespace {

using namespace sitepack;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

struct Site {
    PathMap files;
    PathMap aliases;
    PathIndex file_index;
    PathIndex alias_index;
};

const SiteMaps& engine_site() {
    static const SiteMaps* const maps = [] {
        static const std::string big(256 * 1024, 'b');
        const SlicePair files[] = {
            {ByteSlice::of("/index.html"), ByteSlice::of("<p>home</p>\n")},
            {ByteSlice::of("/docs/index.html"), ByteSlice::of("<p>docs</p>\n")},
            {ByteSlice::of("/big.bin"), ByteSlice{reinterpret_cast<const std::uint8_t*>(big.data()), big.size()}},
        };
        const SlicePair aliases[] = {
            {ByteSlice::of("/"), ByteSlice::of("/index.html")},
            {ByteSlice::of("/docs"), ByteSlice::of("/docs/index.html")},
        };
        // Held by a static, so that the leak check counts it as kept for the
        // life of the process, as it is.
        static Site* const site = new Site;
        Result<PathMap> file_map = build_path_map(files);
        Result<PathMap> alias_map = build_path_map(aliases);
        check(file_map.ok() && alias_map.ok());
        site->files = std::move(*file_map);
        site->aliases = std::move(*alias_map);
        Result<PathIndex> file_index = build_path_index(site->files.view());
        Result<PathIndex> alias_index = build_path_index(site->aliases.view());
        check(file_index.ok() && alias_index.ok());
        site->file_index = std::move(*file_index);
        site->alias_index = std::move(*alias_index);
        return new SiteMaps{site->file_index.view(), site->alias_index.view()};
    }();
    return *maps;
}

// The engine, started once and serving for the life of the process.
std::uint16_t engine_port() {
    static const std::uint16_t port = [] {
        ListenAddress address;
        address.set_family(kFamilyIpv4);
        address.bytes[4] = 127;
        address.bytes[7] = 1;
        Result<platform::Socket> listener = start_listening(address);
        check(listener.ok());
        auto* socket = new platform::Socket(std::move(*listener));
        const Result<ListenAddress> bound = platform::bound_address(*socket);
        check(bound.ok());
        EngineOptions options;
        options.loop_count = 1;
        options.connection_limit = 2;
        options.times.head_ms = 40;
        options.times.body_ms = 40;
        options.times.answer_idle_ms = 40;
        options.times.close_drain_ms = 20;
        options.log_survived = [](ErrorCode) {};
        auto* engine = new EventEngine(*socket, engine_site(), std::move(options));
        std::thread([engine] { check(engine->run().ok()); }).detach();
        return bound->port();
    }();
    return port;
}

}  // namespace

// The input's first byte: how many idle connections open first (0-3),
// whether the client resets (4) or keeps its side open (8) instead of ending
// it; the rest is sent in pieces whose sizes come from the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 16384) return 0;
    const std::uint16_t port = engine_port();
    const std::uint8_t plan = data[0];
    const std::span<const std::uint8_t> request(data + 1, size - 1);

    std::vector<platform::Socket> idle;
    for (int i = 0; i < (plan & 3); ++i) idle.push_back(test_support::connect_loopback(port));
    platform::Socket client = test_support::connect_loopback(port);
    check(client.valid());
    std::size_t sent = 0;
    std::size_t piece_index = 0;
    while (sent < request.size()) {
        const std::size_t piece = 1 + request[piece_index++ % request.size()] % 512;
        const std::size_t n = std::min(piece, request.size() - sent);
        const std::string_view bytes(reinterpret_cast<const char*>(request.data() + sent), n);
        if (!test_support::send_all(client, bytes)) break;
        sent += n;
    }
    if (plan & 4) {
        test_support::reset_and_close(client);
    } else {
        // Unless the plan keeps it open for the server's deadlines to end.
        if (!(plan & 8)) test_support::shut_down_sending(client);
        // Whatever comes back is a sequence of answers; the server ends the
        // connection by itself within its deadlines.
        const std::string answers = test_support::receive_until_closed(client);
        check(answers.empty() || answers.starts_with("HTTP/1.1 "));
    }
    for (platform::Socket& socket : idle) test_support::close_test_socket(socket);
    return 0;
}
