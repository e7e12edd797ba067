/*
 * Maps an HTTP status code to its standard reason phrase with a single switch over the listed
 * codes, and returns nothing for any code that has no case.
 */
#include "http/status_table.h"

namespace sitepack::http {

// The switch compares the whole number, so a value outside three digits, such as 0 or 1000, simply
// falls through to the default.
std::optional<ByteSlice> reason_phrase(std::uint16_t status) {
    // Cases are grouped by the standard classes of the first digit: 1xx informational, 2xx
    // success, 3xx redirection, 4xx client error, 5xx server error.
    switch (status) {
        case 100: return ByteSlice::of("Continue");
        case 101: return ByteSlice::of("Switching Protocols");
        case 102: return ByteSlice::of("Processing");
        case 103: return ByteSlice::of("Early Hints");
        case 200: return ByteSlice::of("OK");
        case 201: return ByteSlice::of("Created");
        case 202: return ByteSlice::of("Accepted");
        case 203: return ByteSlice::of("Non-Authoritative Information");
        case 204: return ByteSlice::of("No Content");
        case 205: return ByteSlice::of("Reset Content");
        case 206: return ByteSlice::of("Partial Content");
        case 207: return ByteSlice::of("Multi-Status");
        case 208: return ByteSlice::of("Already Reported");
        // 226 is the one 2xx code past 208, so 209 through 225 get no phrase.
        case 226: return ByteSlice::of("IM Used");
        // No case exists for 306 between 305 and 307, so it yields nothing, like any unlisted
        // code.
        case 300: return ByteSlice::of("Multiple Choice");
        case 301: return ByteSlice::of("Moved Permanently");
        case 302: return ByteSlice::of("Found");
        case 303: return ByteSlice::of("See Other");
        case 304: return ByteSlice::of("Not Modified");
        case 305: return ByteSlice::of("Use Proxy");
        case 307: return ByteSlice::of("Temporary Redirect");
        case 308: return ByteSlice::of("Permanent Redirect");
        case 400: return ByteSlice::of("Bad Request");
        case 401: return ByteSlice::of("Unauthorized");
        case 402: return ByteSlice::of("Payment Required");
        case 403: return ByteSlice::of("Forbidden");
        case 404: return ByteSlice::of("Not Found");
        case 405: return ByteSlice::of("Method Not Allowed");
        case 406: return ByteSlice::of("Not Acceptable");
        case 407: return ByteSlice::of("Proxy Authentication Required");
        case 408: return ByteSlice::of("Request Timeout");
        case 409: return ByteSlice::of("Conflict");
        case 410: return ByteSlice::of("Gone");
        case 411: return ByteSlice::of("Length Required");
        case 412: return ByteSlice::of("Precondition Failed");
        case 413: return ByteSlice::of("Payload Too Large");
        case 414: return ByteSlice::of("URI Too Long");
        case 415: return ByteSlice::of("Unsupported Media Type");
        case 416: return ByteSlice::of("Range Not Satisfiable");
        case 417: return ByteSlice::of("Expectation Failed");
        case 418: return ByteSlice::of("I'm a teapot");
        case 421: return ByteSlice::of("Misdirected Request");
        case 422: return ByteSlice::of("Unprocessable Entity");
        case 423: return ByteSlice::of("Locked");
        case 424: return ByteSlice::of("Failed Dependency");
        case 425: return ByteSlice::of("Too Early");
        case 426: return ByteSlice::of("Upgrade Required");
        case 428: return ByteSlice::of("Precondition Required");
        case 429: return ByteSlice::of("Too Many Requests");
        case 431: return ByteSlice::of("Request Header Fields Too Large");
        // 451 is the only listed 4xx code above 431, so codes between them, such as 440, reach the
        // default.
        case 451: return ByteSlice::of("Unavailable For Legal Reasons");
        // The 5xx cases run from 500 to 511 with 509 left out, so 509 returns nothing.
        case 500: return ByteSlice::of("Internal Server Error");
        case 501: return ByteSlice::of("Not Implemented");
        case 502: return ByteSlice::of("Bad Gateway");
        case 503: return ByteSlice::of("Service Unavailable");
        case 504: return ByteSlice::of("Gateway Timeout");
        case 505: return ByteSlice::of("HTTP Version Not Supported");
        case 506: return ByteSlice::of("Variant Also Negotiates");
        case 507: return ByteSlice::of("Insufficient Storage");
        case 508: return ByteSlice::of("Loop Detected");
        case 510: return ByteSlice::of("Not Extended");
        case 511: return ByteSlice::of("Network Authentication Required");
        // Unlisted codes, including ones inside a class such as 299 or 599, return an empty
        // optional rather than a placeholder phrase, so the caller decides what status line to
        // write.
        default: return std::nullopt;
    }
}

}  // namespace sitepack::http
