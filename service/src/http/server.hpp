#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "http/request_body.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace uvra::http {

// Requests are answered on a fixed pool of threads, by default this many.
// An event stream holds one for as long as it is open (two per signed-in
// desktop page, plus app frames), so the pool is sized well above the
// library's default of about one thread per core; app::Service sizes it
// from the event hub's stream limit so that streams never take the last
// workers. Idle workers cost only their reserved stacks.
inline constexpr size_t kWorkerThreads = 128;

struct ServerSettings {
    // The largest request body, counted after any Content-Encoding is
    // undone; larger ones answer 413. Every route reads its body whole into
    // memory before it runs, so this bounds what one request can claim.
    // Upload routes (Router::upload) bring a limit of their own instead.
    size_t max_body_bytes = 1024 * 1024;
    // Threads answering requests; fixed for the server's lifetime.
    size_t worker_threads = kWorkerThreads;
};

// The HTTP front: CORS on every answer (but the test hooks', which refuse
// web pages), preflight on every path, API routes first, then the page
// folder for GET and HEAD, and a JSON `{"error": …}` body on every failure,
// whatever produced it (a handler, a thrown exception, or the library
// refusing a malformed request).
//
// Unknown paths answer 404; a known API path with a method it does not
// serve answers 405 with an Allow header. Request bodies are read before
// routing, within ServerSettings::max_body_bytes, or within the limit of the
// upload route the request is for.
class Server {
public:
    Server(Router router, std::optional<PageFiles> page_files, ServerSettings settings = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts listening (connections queue until run()). Port 0
    // picks a free port. Returns the bound port; throws std::runtime_error.
    int bind(const std::string& host, int port);

    // Accepts and answers requests until stop(). Returns false if the accept
    // loop could not run.
    bool run();

    // Safe from any thread, more than once, and before run() has started.
    void stop();

private:
    // `body` is the unread body of a streamed upload route, else null.
    void dispatch(const httplib::Request& request, httplib::Response& response, StreamedBody* body = nullptr) const;

    Router router_;
    std::optional<PageFiles> page_files_;
    const ServerSettings settings_;
    httplib::Server server_;
    socket_t listen_socket_ = INVALID_SOCKET;  // set while binding, before any thread runs

    enum class RunState { Idle, Starting, Finished };
    std::atomic<RunState> run_state_{RunState::Idle};
    std::atomic<bool> stop_requested_{false};
};

}  // namespace uvra::http
