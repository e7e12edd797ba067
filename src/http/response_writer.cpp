/*
 * Drives one answer through the expectation, the keep-alive decision, the head, the body and the
 * flush, or writes a fixed closing answer. The state's keep-alive flag is cleared first and set
 * only after a successful flush, so any failure leaves the connection not reusable.
 */
#include "http/response_writer.h"

#include <array>
#include <cassert>

#include "base/number_format.h"
#include "http/request_body.h"

namespace sitepack::http {
namespace {

const ByteSlice kCrLf = ByteSlice::of("\r\n");

Status write_body(SocketWriter& out, ByteSlice body, std::optional<TransferCoding> coding) {
    // Chunked example: a 26-byte body becomes "1a\r\n", the body, "\r\n", then "0\r\n\r\n". An
    // empty body gets only the last chunk, since a zero-size chunk would end the body anyway.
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
    TRY(write_response_head(out, request.version, body.size, options, keep_alive));
    // HEAD still got a content-length of the body's size in its head; only the body bytes are left
    // out.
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
    TRY(write_closing_head(out, status));
    return out.flush();
}

std::optional<std::uint16_t> closing_answer_status(ErrorCode error) {
    if (error == ErrorCode::HttpHeadersInvalid) return 400;
    if (error == ErrorCode::HttpHeadersOversize) return 431;
    if (error == ErrorCode::HttpExpectationFailed) return 417;
    return std::nullopt;
}

}  // namespace sitepack::http
