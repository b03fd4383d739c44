/*
 * Patterns are parsed once, in add(), into lists of literal, parameter and rest segments. match()
 * decodes the request path into segments and tries each route in the order added, with the
 * recursive match_segments(). upload() and streamed_upload() change the route that was added last,
 * so they must follow the add() that created it. A path that matches only under other methods
 * builds the Allow list instead of a handler.
 */
#include "http/router.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "http/url.hpp"

namespace uvra::http {

namespace {

// The caller must pass a string that starts with '/', since its first character is dropped
// unchecked. Every '/' splits and empty pieces are kept: "/a//b/" gives "a", "", "b", "", and "/"
// gives one empty segment.
std::vector<std::string_view> split_raw(std::string_view path) {
    std::vector<std::string_view> parts;
    path.remove_prefix(1);
    size_t start = 0;
    while (true) {
        const size_t end = path.find('/', start);
        parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// A path that is not absolute, or that has a segment that cannot be decoded, yields nothing, and
// match() then answers NotFound.
std::optional<std::vector<std::string>> decode_segments(std::string_view raw_path) {
    if (raw_path.empty() || raw_path.front() != '/') return std::nullopt;
    std::vector<std::string> segments;
    for (std::string_view raw : split_raw(raw_path)) {
        auto decoded = percent_decode(raw);
        if (!decoded) return std::nullopt;
        segments.push_back(std::move(*decoded));
    }
    return segments;
}

}  // namespace

// The search is linear and returns the first entry with that name.
const std::string& PathParams::get(std::string_view name) const {
    for (const auto& [key, value] : values_) {
        if (key == name) return value;
    }
    throw std::logic_error("route has no parameter named " + std::string(name));
}

Router& Router::upload(std::string_view pattern, size_t max_body_bytes, Handler handler) {
    add("POST", pattern, std::move(handler));
    // This relies on add() having just pushed the new route to the back of routes_.
    routes_.back().max_body_bytes = max_body_bytes;
    return *this;
}

Router& Router::streamed_upload(std::string_view pattern, size_t max_body_bytes, Handler handler) {
    upload(pattern, max_body_bytes, std::move(handler));
    routes_.back().streams_body = true;
    return *this;
}

size_t Router::largest_upload() const {
    size_t largest = 0;
    // Routes without a limit of their own count as 0, so the result is 0 when there are no upload
    // routes.
    for (const Route& route : routes_) largest = std::max(largest, route.max_body_bytes.value_or(0));
    return largest;
}

Router& Router::add(std::string_view method, std::string_view pattern, Handler handler) {
    if (pattern.empty() || pattern.front() != '/') {
        throw std::invalid_argument("route pattern must start with '/': " + std::string(pattern));
    }
    Route route{std::string(method), {}, std::move(handler), std::nullopt, false};
    const auto parts = split_raw(pattern);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        // A lone ":" or "*" is not a parameter, so it reaches the check below and throws, as does
        // any ':', '*' or '%' that is not the first character of a segment.
        if (part.size() > 1 && part.front() == ':') {
            route.segments.push_back({Segment::Kind::Param, std::string(part.substr(1))});
        } else if (part.size() > 1 && part.front() == '*') {
            route.segments.push_back({Segment::Kind::Rest, std::string(part.substr(1))});
        } else if (part.find_first_of(":*%") != std::string_view::npos) {
            throw std::invalid_argument("malformed route segment '" + std::string(part) + "' in " + std::string(pattern));
        } else {
            route.segments.push_back({Segment::Kind::Literal, std::string(part)});
        }
    }
    routes_.push_back(std::move(route));
    return *this;
}

bool Router::match_segments(const std::vector<Segment>& pattern, size_t p, const std::vector<std::string>& path,
                            size_t i, PathParams& params) {
    // A rest segment needs at least one path segment, since a pattern with segments left never
    // matches an exhausted path.
    if (p == pattern.size()) return i == path.size();
    if (i == path.size()) return false;
    const Segment& segment = pattern[p];
    switch (segment.kind) {
        case Segment::Kind::Literal:
            return path[i] == segment.text && match_segments(pattern, p + 1, path, i + 1, params);
        case Segment::Kind::Param: {
            // An empty segment, as in "/a//b", never fills a parameter.
            if (path[i].empty()) return false;
            // Parameters are added to a copy, so a branch that fails leaves `params` as it was.
            PathParams attempt = params;
            attempt.add(segment.text, path[i]);
            if (!match_segments(pattern, p + 1, path, i + 1, attempt)) return false;
            params = std::move(attempt);
            return true;
        }
        case Segment::Kind::Rest: {
            // Shortest first: "/plugin/*name/icon.png" gives the name
            // everything up to the first place where the rest matches.
            std::string joined;
            for (size_t end = i; end < path.size(); ++end) {
                if (path[end].empty()) return false;
                if (end > i) joined.push_back('/');
                joined += path[end];
                PathParams attempt = params;
                attempt.add(segment.text, joined);
                if (match_segments(pattern, p + 1, path, end + 1, attempt)) {
                    params = std::move(attempt);
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

Router::Match Router::match(std::string_view method, std::string_view raw_path) const {
    Match result;
    const auto path = decode_segments(raw_path);
    if (!path) return result;
    // A HEAD request looks for GET routes.
    const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
    for (const Route& route : routes_) {
        PathParams params;
        // A route whose path matches under another method only adds to `allowed`. A later route
        // that matches both path and method still wins, and the list is then cleared.
        if (!match_segments(route.segments, 0, *path, 0, params)) continue;
        if (route.method == wanted) {
            result.outcome = Outcome::Found;
            result.handler = &route.handler;
            result.max_body_bytes = route.max_body_bytes;
            result.streams_body = route.streams_body;
            result.params = std::move(params);
            result.allowed.clear();
            return result;
        }
        if (std::find(result.allowed.begin(), result.allowed.end(), route.method) == result.allowed.end()) {
            result.allowed.push_back(route.method);
            // A GET route also allows HEAD, because HEAD is answered by GET routes.
            if (route.method == "GET") result.allowed.emplace_back("HEAD");
        }
    }
    // When no route matched the path, the outcome stays NotFound.
    if (!result.allowed.empty()) result.outcome = Outcome::MethodNotAllowed;
    return result;
}

}  // namespace uvra::http
