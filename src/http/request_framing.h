#pragma once
// What a parsed head says about the connection it came on: whether the body
// behind it can be framed with certainty, whether the connection may carry a
// next request after the answer, and whether its expectation is the one this
// server meets.

#include "http/request.h"

namespace sitepack::http {

// Framing that the connection cannot be trusted past: both a content length
// and a transfer-encoding, a transfer-encoding that does not end in chunked,
// or a body announced on a method that carries none.
bool has_ambiguous_framing(const ParsedRequest& request);

// Whether the answer may keep the connection open: the client wishes it and
// the framing can be trusted. (A body fault found while dropping the body can
// still turn it off.)
bool answer_may_keep_alive(const ParsedRequest& request);

// Whether the expectation is "100-continue" (any ASCII case): the only one
// met; any other is answered 417.
bool expects_continue(const ParsedRequest& request);

}  // namespace sitepack::http
