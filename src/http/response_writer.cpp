#include "http/response_writer.h"

#include <array>
#include <cassert>

#include "base/number_format.h"
#include "http/request_body.h"
#include "http/status_table.h"

namespace sitepack::http {
namespace {

const ByteSlice kCrLf = ByteSlice::of("\r\n");

ByteSlice version_text(Version version) {
    switch (version) {
        case Version::Http10: return ByteSlice::of("HTTP/1.0");
        case Version::Http11: return ByteSlice::of("HTTP/1.1");
    }
    return ByteSlice::of("HTTP/1.1");
}

Status write_status_line(SocketWriter& out, Version version, std::uint16_t status, std::optional<ByteSlice> reason) {
    const NumberText number = format_decimal(status);
    const ByteSlice phrase = reason ? *reason : reason_phrase(status).value_or(ByteSlice{});
    const std::array<ByteSlice, 6> pieces = {version_text(version), ByteSlice::of(" "), number.slice(),
                                             ByteSlice::of(" "), phrase, kCrLf};
    return out.write_several(pieces);
}

// The connection line tells the client whether the connection stays open where
// its default says otherwise: an HTTP/1.1 client assumes keep-alive, an
// HTTP/1.0 client assumes a close.
std::optional<ByteSlice> connection_line(Version answer, Version request, bool keep_alive) {
    switch (answer) {
        case Version::Http11:
            if (!keep_alive) return ByteSlice::of("connection: close\r\n");
            if (request == Version::Http10) return ByteSlice::of("connection: keep-alive\r\n");
            return std::nullopt;
        case Version::Http10:
            if (keep_alive) return ByteSlice::of("connection: keep-alive\r\n");
            return std::nullopt;
    }
    return std::nullopt;
}

Status write_content_range(SocketWriter& out, const ContentRange& range) {
    const NumberText size = format_decimal(range.size);
    if (!range.part) {
        const std::array<ByteSlice, 3> pieces = {ByteSlice::of("content-range: bytes */"), size.slice(), kCrLf};
        return out.write_several(pieces);
    }
    const NumberText first = format_decimal(range.part->first);
    const NumberText last = format_decimal(range.part->last);
    const std::array<ByteSlice, 7> pieces = {ByteSlice::of("content-range: bytes "), first.slice(), ByteSlice::of("-"),
                                             last.slice(), ByteSlice::of("/"), size.slice(), kCrLf};
    return out.write_several(pieces);
}

Status write_location(SocketWriter& out, std::span<const ByteSlice> pieces) {
    TRY(out.write(ByteSlice::of("location: ")));
    for (const ByteSlice& piece : pieces) {
        TRY(out.write(piece));
    }
    return out.write(kCrLf);
}

Status write_head(SocketWriter& out, const ParsedRequest& request, ByteSlice body, const ResponseOptions& options,
                  bool keep_alive) {
    TRY(write_status_line(out, options.version, options.status, options.reason));
    if (const std::optional<ByteSlice> line = connection_line(options.version, request.version, keep_alive)) {
        TRY(out.write(*line));
    }
    if (!options.transfer_coding) {
        const NumberText length = format_decimal(body.size);
        const std::array<ByteSlice, 3> pieces = {ByteSlice::of("content-length: "), length.slice(), kCrLf};
        TRY(out.write_several(pieces));
    } else {
        switch (*options.transfer_coding) {
            case TransferCoding::Chunked:
                TRY(out.write(ByteSlice::of("transfer-encoding: chunked\r\n")));
                break;
            case TransferCoding::None: break;
        }
    }
    if (options.content_range) {
        TRY(write_content_range(out, *options.content_range));
    }
    if (options.accepts_ranges) {
        TRY(out.write(ByteSlice::of("accept-ranges: bytes\r\n")));
    }
    if (!options.location.empty()) {
        TRY(write_location(out, options.location));
    }
    for (const HeaderLine& header : options.extra_headers) {
        const std::array<ByteSlice, 4> pieces = {header.name, ByteSlice::of(": "), header.value, kCrLf};
        TRY(out.write_several(pieces));
    }
    return out.write(kCrLf);
}

Status write_body(SocketWriter& out, ByteSlice body, std::optional<TransferCoding> coding) {
    if (coding != TransferCoding::Chunked) return out.write(body);
    // The whole body is one chunk, then the last chunk.
    if (body.size > 0) {
        const NumberText size = format_hexadecimal(body.size);
        const std::array<ByteSlice, 4> pieces = {size.slice(), kCrLf, body, kCrLf};
        TRY(out.write_several(pieces));
    }
    return out.write(ByteSlice::of("0\r\n\r\n"));
}

}  // namespace

Status respond(ParsedRequest& request, ByteSlice body, const ResponseOptions& options) {
    assert(request.server != nullptr);
    HttpServerState& state = *request.server;
    SocketWriter& out = state.out();
    state.set_answer_keeps_alive(false);
    TRY(answer_expectation(request, out));
    const bool keep_alive = TRY(decide_keep_alive(request, options.keep_alive, options.transfer_coding));
    TRY(write_head(out, request, body, options, keep_alive));
    if (request.method != Method::Head) {
        TRY(write_body(out, body, options.transfer_coding));
    }
    TRY(out.flush());
    state.set_answer_keeps_alive(keep_alive);
    return {};
}

Status respond_closing(HttpServerState& state, std::uint16_t status) {
    state.set_answer_keeps_alive(false);
    state.set_reader_state(ReaderState::Closing);
    SocketWriter& out = state.out();
    TRY(write_status_line(out, Version::Http11, status, std::nullopt));
    TRY(out.write(ByteSlice::of("connection: close\r\ncontent-length: 0\r\n\r\n")));
    return out.flush();
}

std::optional<std::uint16_t> closing_answer_status(ErrorCode error) {
    if (error == ErrorCode::HttpHeadersInvalid) return 400;
    if (error == ErrorCode::HttpHeadersOversize) return 431;
    if (error == ErrorCode::HttpExpectationFailed) return 417;
    return std::nullopt;
}

}  // namespace sitepack::http
