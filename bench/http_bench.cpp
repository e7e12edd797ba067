// Scanning and parsing typical browser request heads: the head-end scanner's
// block path against its byte table, and the head parser.

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "http/head_parser.h"
#include "http/head_scanner.h"

namespace {

using namespace sitepack::http;

// Heads as browsers send them for a page and its resources (400-700 bytes,
// about a dozen header lines).
const std::vector<std::string>& browser_heads() {
    // Built once on the first call and shared by every benchmark. Each head ends with the blank
    // line "\r\n\r\n" that closes a request head.
    static const std::vector<std::string> heads = {
        "GET /docs/getting-started/index.html HTTP/1.1\r\n"
        "Host: 127.0.0.1:8884\r\n"
        "Connection: keep-alive\r\n"
        "Cache-Control: max-age=0\r\n"
        "sec-ch-ua: \"Chromium\";v=\"124\", \"Not-A.Brand\";v=\"99\"\r\n"
        "sec-ch-ua-mobile: ?0\r\n"
        "sec-ch-ua-platform: \"Linux\"\r\n"
        "Upgrade-Insecure-Requests: 1\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
        "image/apng,*/*;q=0.8\r\n"
        "Sec-Fetch-Site: none\r\n"
        "Sec-Fetch-Mode: navigate\r\n"
        "Sec-Fetch-User: ?1\r\n"
        "Sec-Fetch-Dest: document\r\n"
        "Accept-Encoding: gzip, deflate, br\r\n"
        "Accept-Language: en-US,en;q=0.9\r\n\r\n",
        "GET /assets/style.css HTTP/1.1\r\n"
        "Host: 127.0.0.1:8884\r\n"
        "Connection: keep-alive\r\n"
        "sec-ch-ua: \"Chromium\";v=\"124\", \"Not-A.Brand\";v=\"99\"\r\n"
        "sec-ch-ua-mobile: ?0\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36\r\n"
        "sec-ch-ua-platform: \"Linux\"\r\n"
        "Accept: text/css,*/*;q=0.1\r\n"
        "Sec-Fetch-Site: same-origin\r\n"
        "Sec-Fetch-Mode: no-cors\r\n"
        "Sec-Fetch-Dest: style\r\n"
        "Referer: http://127.0.0.1:8884/docs/getting-started/index.html\r\n"
        "Accept-Encoding: gzip, deflate, br\r\n"
        "Accept-Language: en-US,en;q=0.9\r\n\r\n",
        "GET /images/logo.svg HTTP/1.1\r\n"
        "Host: 127.0.0.1:8884\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0\r\n"
        "Accept: image/avif,image/webp,*/*\r\n"
        "Accept-Language: en-US,en;q=0.5\r\n"
        "Accept-Encoding: gzip, deflate, br\r\n"
        "Connection: keep-alive\r\n"
        "Referer: http://127.0.0.1:8884/\r\n"
        "Sec-Fetch-Dest: image\r\n"
        "Sec-Fetch-Mode: no-cors\r\n"
        "Sec-Fetch-Site: same-origin\r\n"
        "If-None-Match: \"5f3e-1a2b3c4d\"\r\n"
        "Priority: u=5, i\r\n\r\n",
    };
    return heads;
}

// Sums the sizes of all three heads. The benchmarks call it once, after their timing loop, so it
// adds nothing to the measured time.
std::int64_t total_bytes() {
    std::int64_t total = 0;
    for (const std::string& head : browser_heads()) total += static_cast<std::int64_t>(head.size());
    return total;
}

// The span borrows the string's own buffer without copying it, so it is valid only while the
// string lives. The static heads outlive every use.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The feed function is a template argument, so both scanner benchmarks run this same loop and
// differ only in the function called. Each head starts from a fresh Start state, so nothing
// carries over from one head to the next.
template <std::size_t (*Feed)(ScannerState&, std::span<const std::uint8_t>)>
void scan(benchmark::State& bench) {
    for (auto _ : bench) {
        for (const std::string& head : browser_heads()) {
            ScannerState state = ScannerState::Start;
            // Both the returned count and the final state are marked as used, so the compiler
            // cannot drop a scan whose results are otherwise ignored.
            benchmark::DoNotOptimize(Feed(state, bytes_of(head)));
            benchmark::DoNotOptimize(state);
        }
    }
    // Every iteration scans all three heads once, so the byte rate is iterations times the summed
    // head sizes.
    bench.SetBytesProcessed(bench.iterations() * total_bytes());
}

void ScanBlockPath(benchmark::State& bench) { scan<scanner_feed>(bench); }
void ScanByteTable(benchmark::State& bench) { scan<scanner_feed_bytewise>(bench); }

void ScanAndParse(benchmark::State& bench) {
    for (auto _ : bench) {
        for (const std::string& head : browser_heads()) {
            ScannerState state = ScannerState::Start;
            // The parser is given only the first `length` bytes, the count the block-path scanner
            // returns for this head.
            const std::size_t length = scanner_feed(state, bytes_of(head));
            auto parsed = parse_head({bytes_of(head).data(), length});
            benchmark::DoNotOptimize(parsed);
        }
    }
    // The bytes are counted as in the scanner benchmarks, so this rate covers scanning and parsing
    // the same input.
    bench.SetBytesProcessed(bench.iterations() * total_bytes());
}

BENCHMARK(ScanBlockPath);
BENCHMARK(ScanByteTable);
BENCHMARK(ScanAndParse);

}  // namespace

// Defines main, which runs every registered benchmark.
BENCHMARK_MAIN();
