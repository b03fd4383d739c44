#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uvra::http {

class StreamedBody;

// Values of the named segments of a matched route, already percent-decoded.
class PathParams {
public:
    void add(std::string name, std::string value) { values_.emplace_back(std::move(name), std::move(value)); }
    // Asking for a name the route does not declare is a programming error
    // (std::logic_error), not a client one.
    const std::string& get(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> values_;
};

struct RequestContext {
    const httplib::Request& request;
    httplib::Response& response;
    const PathParams& params;
    // For a route added with Router::streamed_upload: its body, still
    // unread. Null for every other route, whose body is already read.
    StreamedBody* body = nullptr;
};

using Handler = std::function<void(RequestContext&)>;

// The API's route table. Patterns are paths whose segments are literals,
// ":name" (one non-empty segment) or "*name" (one or more segments, joined
// with "/", for names that themselves contain "/"). Routes are tried in the
// order they were added, so a literal route must be added before a
// parameter route that would also match it.
class Router {
public:
    Router& get(std::string_view pattern, Handler handler) { return add("GET", pattern, std::move(handler)); }
    Router& post(std::string_view pattern, Handler handler) { return add("POST", pattern, std::move(handler)); }
    Router& put(std::string_view pattern, Handler handler) { return add("PUT", pattern, std::move(handler)); }
    Router& patch(std::string_view pattern, Handler handler) { return add("PATCH", pattern, std::move(handler)); }
    Router& del(std::string_view pattern, Handler handler) { return add("DELETE", pattern, std::move(handler)); }
    // A POST route whose body may be as large as `max_body_bytes` instead of
    // the server's limit: uploads. The server reads every other body within
    // its own, smaller limit.
    Router& upload(std::string_view pattern, size_t max_body_bytes, Handler handler);
    // A POST route that reads its own body, up to `max_body_bytes`, as it
    // arrives (RequestContext::body): files too large to hold in memory.
    // The handler runs before any of the body is read, so it can refuse a
    // caller without reading it.
    Router& streamed_upload(std::string_view pattern, size_t max_body_bytes, Handler handler);
    // Throws std::invalid_argument for a malformed pattern.
    Router& add(std::string_view method, std::string_view pattern, Handler handler);

    // The largest body any upload route accepts; 0 without upload routes.
    size_t largest_upload() const;

    enum class Outcome { Found, MethodNotAllowed, NotFound };
    struct Match {
        Outcome outcome = Outcome::NotFound;
        const Handler* handler = nullptr;
        PathParams params;
        // For MethodNotAllowed: the methods the path does answer (an Allow header).
        std::vector<std::string> allowed;
        // For an upload route: the body limit it was added with.
        std::optional<size_t> max_body_bytes;
        // For a streamed upload route: the handler reads the body.
        bool streams_body = false;
    };

    // `raw_path` is the path of the request target as sent, still encoded:
    // segments are split before decoding so an encoded "/" stays inside its
    // segment. HEAD is answered by GET routes.
    Match match(std::string_view method, std::string_view raw_path) const;

private:
    struct Segment {
        enum class Kind { Literal, Param, Rest } kind;
        std::string text;
    };
    struct Route {
        std::string method;
        std::vector<Segment> segments;
        Handler handler;
        std::optional<size_t> max_body_bytes;
        bool streams_body = false;
    };

    static bool match_segments(const std::vector<Segment>& pattern, size_t p, const std::vector<std::string>& path,
                               size_t i, PathParams& params);

    std::vector<Route> routes_;
};

}  // namespace uvra::http
