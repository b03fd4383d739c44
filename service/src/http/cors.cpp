#include "http/cors.hpp"

namespace uvra::http {

void add_cors_headers(const httplib::Request& request, httplib::Response& response) {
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

}  // namespace uvra::http
