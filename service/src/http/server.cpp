#include "http/server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "http/cors.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "http/url.hpp"

namespace uvra::http {

namespace {

// Shutdown waits for every open connection's worker to finish, and an idle
// kept-alive connection holds its worker this long. Short, so that SIGTERM
// takes about a second even with a browser attached; on loopback a new
// connection costs next to nothing.
constexpr time_t kKeepAliveIdleSeconds = 1;

// Matches any request path, line breaks included, so every request reaches
// dispatch(); the Router does the real matching.
constexpr const char* kAnyPath = R"([\s\S]*)";

std::string_view reason_for(int status) {
    switch (status) {
        case 400: return "bad request";
        case 401: return "unauthorized";
        case 403: return "forbidden";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 413: return "request body too large";
        case 414: return "request target too long";
        case 415: return "unsupported content encoding";
        case 416: return "range not satisfiable";
        case 429: return "too many requests";
        case 500: return "internal error";
        default: return "request failed";
    }
}

std::string join(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& item : items) {
        if (!joined.empty()) joined += ", ";
        joined += item;
    }
    return joined;
}

void answer_exception(const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
    // Whatever the failed handler had already put in place is discarded:
    // the answer is the error alone.
    response.headers.clear();
    response.body.clear();
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& expected) {
        for (const auto& [name, value] : expected.headers()) response.set_header(name, value);
        send_error(response, expected.status(), expected.what());
    } catch (const std::exception& unexpected) {
        // Logged with the path only: queries may carry access tokens.
        std::cerr << "uvra-service: internal error on " << request.method << ' ' << request.path << ": "
                  << unexpected.what() << std::endl;
        send_error(response, 500, reason_for(500));
    } catch (...) {
        std::cerr << "uvra-service: internal error on " << request.method << ' ' << request.path << std::endl;
        send_error(response, 500, reason_for(500));
    }
}

// The library cuts any answer down to the request's Range, JSON and errors
// included. Ranges are applied only by file answers (send_file_bytes), so
// the library's parsed copy is cleared before it can act on it. The Request
// object is owned, non-const, by the library's connection loop; only the
// handler interface hands it out as const.
void drop_library_ranges(const httplib::Request& request) {
    const_cast<httplib::Request&>(request).ranges.clear();
}

// Runs for every answer of status 400 and up, including those the library
// makes itself (malformed request line, unknown method, unsatisfiable
// Range); only fills in a body where none was given.
httplib::Server::HandlerResponse fill_error_body(const httplib::Request& request, httplib::Response& response) {
    drop_library_ranges(request);
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    send_error(response, response.status, reason_for(response.status));
    return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

Server::Server(Router router, std::optional<PageFiles> page_files, ServerSettings settings)
    : router_(std::move(router)), page_files_(std::move(page_files)), settings_(settings) {
    server_.new_task_queue = [this] { return new httplib::ThreadPool(settings_.worker_threads); };
    server_.set_keep_alive_timeout(kKeepAliveIdleSeconds);
    // Answers go out at once: with Nagle's algorithm on, an answer written
    // in two parts waits for the client's delayed acknowledgement (~40 ms
    // per request on a kept-alive connection).
    server_.set_tcp_nodelay(true);
    // The library listens with a backlog of 5, too few for a page opening
    // its six connections at once next to its event streams: connects get
    // dropped and retried a second later. The hook sees the listening
    // socket before it is bound, so it is remembered here and its backlog
    // raised once bound.
    server_.set_socket_options([this](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listen_socket_ = socket;
    });

    // A declared length over the limit is refused without storing any of
    // the body: the library reads past it and the reader reports 413. The
    // library knows one limit only, the largest; the reader holds each
    // route to its own.
    server_.set_payload_max_length(std::max(settings_.max_body_bytes, router_.largest_upload()));
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    // Methods with a body get it through a reader, so that its size is
    // counted as it arrives rather than after the library has stored it.
    const auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
        const Router::Match match = router_.match(request.method, target_path(request.target));
        const bool found = match.outcome == Router::Outcome::Found;
        if (found && match.streams_body) {
            StreamedBody body(request, response, reader, *match.max_body_bytes);
            dispatch(request, response, &body);
            return;
        }
        const size_t limit = found && match.max_body_bytes ? *match.max_body_bytes : settings_.max_body_bytes;
        if (const auto refused = read_request_body(request, response, reader, limit)) {
            throw HttpError(*refused, std::string(reason_for(*refused)));
        }
        dispatch(request, response);
    };
    server_.Get(kAnyPath, handler);
    server_.Post(kAnyPath, with_body);
    server_.Put(kAnyPath, with_body);
    server_.Patch(kAnyPath, with_body);
    server_.Delete(kAnyPath, with_body);
    server_.Options(kAnyPath, handler);

    server_.set_exception_handler(answer_exception);
    server_.set_error_handler(httplib::Server::HandlerWithResponse(fill_error_body));
    server_.set_post_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) { add_cors_headers(request, response); });
}

Server::~Server() { stop(); }

int Server::bind(const std::string& host, int port) {
    int bound = 0;
    if (port == 0) {
        bound = server_.bind_to_any_port(host);
    } else if (server_.bind_to_port(host, port)) {
        bound = port;
    }
    if (bound > 0) {
        if (listen_socket_ != INVALID_SOCKET) ::listen(listen_socket_, SOMAXCONN);
        return bound;
    }
    throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
}

bool Server::run() {
    run_state_ = RunState::Starting;
    bool ok = true;
    if (!stop_requested_) ok = server_.listen_after_bind();
    run_state_ = RunState::Finished;
    return ok;
}

void Server::stop() {
    stop_requested_ = true;
    if (run_state_ == RunState::Idle) return;  // run() will see the request
    // The library ignores stop() until its accept loop is up; run() has been
    // entered, so that is a matter of instructions, not of waiting on I/O.
    while (run_state_ == RunState::Starting && !server_.is_running()) std::this_thread::yield();
    server_.stop();
}

void Server::dispatch(const httplib::Request& request, httplib::Response& response, StreamedBody* body) const {
    drop_library_ranges(request);
    if (refuse_pages_on_test_hooks(request, response)) return;
    if (request.method == "OPTIONS") {
        answer_preflight(request, response);
        return;
    }
    const std::string_view raw_path = target_path(request.target);
    Router::Match match = router_.match(request.method, raw_path);
    switch (match.outcome) {
        case Router::Outcome::Found: {
            RequestContext context{request, response, match.params, body};
            (*match.handler)(context);
            return;
        }
        case Router::Outcome::MethodNotAllowed:
            response.set_header("Allow", join(match.allowed));
            send_error(response, 405, reason_for(405));
            return;
        case Router::Outcome::NotFound:
            break;
    }
    if (page_files_ && (request.method == "GET" || request.method == "HEAD")) {
        page_files_->serve(request, response);
        return;
    }
    send_error(response, 404, reason_for(404));
}

}  // namespace uvra::http
