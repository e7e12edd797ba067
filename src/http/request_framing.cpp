/*
 * Judges from a parsed head alone whether its body framing is certain, whether the connection may
 * stay open, and whether the expectation is 100-continue.
 */
#include "http/request_framing.h"

#include "base/ascii.h"

namespace sitepack::http {

bool has_ambiguous_framing(const ParsedRequest& request) {
    if (request.has_transfer_encoding && request.content_length) return true;
    if (request.has_transfer_encoding && !request.transfer_encoding_ends_chunked) return true;
    if (!method_carries_body(request.method)) {
        // On a method without a body, a content length of 0 is tolerated, but any
        // transfer-encoding is not.
        return request.has_transfer_encoding || request.content_length.value_or(0) > 0;
    }
    return false;
}

bool answer_may_keep_alive(const ParsedRequest& request) {
    return request.keep_alive && !has_ambiguous_framing(request);
}

bool expects_continue(const ParsedRequest& request) {
    return request.expectation && equals_ignoring_ascii_case(request.expectation->view(), "100-continue");
}

}  // namespace sitepack::http
