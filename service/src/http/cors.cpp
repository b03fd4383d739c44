#include "http/cors.hpp"

#include <string_view>

#include "http/json.hpp"
#include "http/url.hpp"

namespace uvra::http {

namespace {

// The test hooks hand out accounts and expire tokens without credentials.
// Only the end-to-end tests call them, from node, which sends no Origin; a
// page in the tester's browser must neither read their answers nor reach
// them at all (a form or a text/plain fetch needs no preflight).
constexpr std::string_view kTestHookPrefix = "/__test/";

// Judged on the decoded path, as the router matches it, so that an encoded
// spelling ("/%5F_test/users") is a test hook here too.
bool is_test_hook_request(const httplib::Request& request) {
    const auto path = percent_decode(target_path(request.target));
    return path && path->starts_with(kTestHookPrefix);
}

}  // namespace

void add_cors_headers(const httplib::Request& request, httplib::Response& response) {
    if (is_test_hook_request(request)) return;
    // Clients send no cookies, so any origin may read answers. Echoing the
    // origin (instead of "*") keeps working if credentials are ever added;
    // Vary keeps caches from handing one origin's answer to another.
    const std::string origin = request.get_header_value("Origin");
    response.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    response.set_header("Vary", "Origin");
    response.set_header("Access-Control-Expose-Headers",
                        "Content-Type, Content-Length, Content-Disposition, Content-Range");
}

void answer_preflight(const httplib::Request&, httplib::Response& response) {
    response.status = 204;
    response.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE");
    response.set_header("Access-Control-Allow-Headers",
                        "Authorization, Content-Type, X-Device-ID, X-Idempotency-Key, X-Uvra-Client, X-Sync-Path, Range");
    response.set_header("Access-Control-Max-Age", "600");
}

bool refuse_pages_on_test_hooks(const httplib::Request& request, httplib::Response& response) {
    // Browsers send Origin on every request but plain GETs and HEADs, and on
    // those too when cross-origin with CORS; those left over read nothing,
    // having no CORS headers.
    if (!request.has_header("Origin") || !is_test_hook_request(request)) return false;
    send_error(response, 403, "test hooks are not served to web pages");
    return true;
}

}  // namespace uvra::http
