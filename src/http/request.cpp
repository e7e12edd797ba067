/*
 * Maps each method to whether it carries a request body and to its spelling on the request line.
 */
#include "http/request.h"

namespace sitepack::http {

bool method_carries_body(Method method) {
    switch (method) {
        case Method::Post:
        case Method::Put:
        case Method::Patch: return true;
        case Method::Get:
        case Method::Head:
        case Method::Delete:
        case Method::Connect:
        case Method::Options:
        case Method::Trace: return false;
    }
    // Reached only by a value outside the enumerators, which carries no body and gets an empty
    // name.
    return false;
}

std::string_view method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Head: return "HEAD";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
        case Method::Connect: return "CONNECT";
        case Method::Options: return "OPTIONS";
        case Method::Trace: return "TRACE";
        case Method::Patch: return "PATCH";
    }
    return "";
}

}  // namespace sitepack::http
