/*
 * Serializes a response head into a BufferOutput piece by piece: status line, optional connection
 * line, content-length (skipped for 304), optional content-range, accept-ranges and location
 * lines, the caller's extra headers, then the empty line. Each step is wrapped in TRY, so the
 * first output failure stops the head and is returned, and whatever was already written stays in
 * the output. Numbers are formatted into local NumberText values, and their slices are written
 * while those values are still in scope.
 */
#include "http/response_head.h"

#include <array>

#include "base/number_format.h"
#include "http/status_table.h"

namespace sitepack::http {
namespace {

const ByteSlice kCrLf = ByteSlice::of("\r\n");

ByteSlice version_text(Version version) {
    switch (version) {
        case Version::Http10: return ByteSlice::of("HTTP/1.0");
        case Version::Http11: return ByteSlice::of("HTTP/1.1");
    }
    // Reached only for a Version value outside the two cases, and it falls back to HTTP/1.1.
    return ByteSlice::of("HTTP/1.1");
}

Status write_status_line(BufferOutput& out, Version version, std::uint16_t status) {
    const NumberText number = format_decimal(status);
    // A status without a phrase still gets the space after its number, so the line ends in the
    // number, a space and CR LF.
    const ByteSlice phrase = reason_phrase(status).value_or(ByteSlice{});
    const std::array<ByteSlice, 6> pieces = {
        version_text(version), ByteSlice::of(" "), number.slice(), ByteSlice::of(" "), phrase, kCrLf};
    return out.write_several(pieces);
}

// The connection line tells the client whether the connection stays open where
// its default says otherwise: an HTTP/1.1 client assumes keep-alive, an
// HTTP/1.0 client assumes a close.
std::optional<ByteSlice> connection_line(Version answer, Version request, bool keep_alive) {
    // Examples: an HTTP/1.1 answer with keep_alive to an HTTP/1.0 request gets "connection:
    // keep-alive"; the same answer to an HTTP/1.1 request gets no line; any HTTP/1.1 answer
    // without keep-alive gets "connection: close".
    switch (answer) {
        case Version::Http11:
            if (!keep_alive) return ByteSlice::of("connection: close\r\n");
            if (request == Version::Http10) return ByteSlice::of("connection: keep-alive\r\n");
            return std::nullopt;
        case Version::Http10:
            // An HTTP/1.0 answer never says close, since a close is its client's default.
            if (keep_alive) return ByteSlice::of("connection: keep-alive\r\n");
            return std::nullopt;
    }
    return std::nullopt;
}

Status write_content_range(BufferOutput& out, const ContentRange& range) {
    const NumberText size = format_decimal(range.size);
    if (!range.part) {
        const std::array<ByteSlice, 3> pieces = {ByteSlice::of("content-range: bytes */"), size.slice(), kCrLf};
        return out.write_several(pieces);
    }
    const NumberText first = format_decimal(range.part->first);
    const NumberText last = format_decimal(range.part->last);
    const std::array<ByteSlice, 7> pieces = {ByteSlice::of("content-range: bytes "),
                                             first.slice(),
                                             ByteSlice::of("-"),
                                             last.slice(),
                                             ByteSlice::of("/"),
                                             size.slice(),
                                             kCrLf};
    return out.write_several(pieces);
}

Status write_location(BufferOutput& out, std::span<const ByteSlice> pieces) {
    // The pieces are written one after another with nothing between them, so the caller supplies
    // any separators.
    TRY(out.write(ByteSlice::of("location: ")));
    for (const ByteSlice& piece : pieces) {
        TRY(out.write(piece));
    }
    return out.write(kCrLf);
}

}  // namespace

Status write_response_head(BufferOutput& out, Version request_version, std::uint64_t body_size,
                           const ResponseOptions& options, bool keep_alive) {
    TRY(write_status_line(out, options.version, options.status));
    if (const std::optional<ByteSlice> line = connection_line(options.version, request_version, keep_alive)) {
        TRY(out.write(*line));
    }
    // A 304 stands for the representation the client already holds: it has
    // no body, and a length line would be taken as that representation's.
    if (options.status != 304) {
        const NumberText length = format_decimal(body_size);
        const std::array<ByteSlice, 3> pieces = {ByteSlice::of("content-length: "), length.slice(), kCrLf};
        TRY(out.write_several(pieces));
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

Status write_closing_head(BufferOutput& out, std::uint16_t status) {
    TRY(write_status_line(out, Version::Http11, status));
    // Always HTTP/1.1 and an empty body, whatever version the request had.
    return out.write(ByteSlice::of("connection: close\r\ncontent-length: 0\r\n\r\n"));
}

}  // namespace sitepack::http
