#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/service.hpp"
#include "auth/clock.hpp"

namespace uvra::testing {

// A fresh folder under the system temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& file, std::string_view content);

// Runs anything with bind/run/stop (http::Server, app::Service) on loopback,
// on a free port, on its own thread, for the life of this object.
template <class Serving>
class Running {
public:
    template <class... Args>
    explicit Running(Args&&... args) : serving_(std::forward<Args>(args)...) {
        port_ = serving_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { serving_.run(); });
    }
    ~Running() {
        serving_.stop();
        thread_.join();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    Serving& operator*() { return serving_; }
    Serving* operator->() { return &serving_; }
    int port() const { return port_; }
    httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }

private:
    Serving serving_;
    int port_ = 0;
    std::thread thread_;
};

struct RawResponse {
    int status = 0;
    httplib::Headers headers;  // case-insensitive names
    std::string body;
    std::string header(const std::string& name) const;
};

// Sends `request` byte for byte (no client library in between to tidy up
// the path) and reads one complete answer.
// `filler_bytes` more bytes ("x") follow the request: a body too large to
// hold in memory, made as it is sent. Sending stops early when the server
// stops reading.
RawResponse raw_request(int port, std::string_view request, size_t filler_bytes = 0);

// "GET <target> HTTP/1.1" with Host and Connection: close.
RawResponse raw_get(int port, std::string_view target);

// `text` as a query component: everything but unreserved characters
// percent-encoded.
std::string query_encoded(std::string_view text);

// A clock that moves only when told to; shared with server threads.
class ManualClock final : public auth::Clock {
public:
    auth::Millis now() const override { return auth::Millis(now_ms_.load()); }
    void advance(auth::Millis by) { now_ms_ += by.count(); }

private:
    std::atomic<int64_t> now_ms_{1'700'000'000'000};
};

// A service on `data_dir` with the cheapest password hashing (suites hash
// hundreds of passwords) and `clock` deciding every lifetime and window.
app::ServiceConfig test_config(const std::filesystem::path& data_dir, std::shared_ptr<ManualClock> clock = nullptr);

struct JsonAnswer {
    int status = 0;
    nlohmann::json body;  // discarded (is_discarded()) when the body is not JSON
    httplib::Headers headers;
    std::string content_type;
    std::string header(const std::string& name) const;
    // The `error` member, or "" when there is none.
    std::string error() const;
};

// JSON requests to a service on loopback. Every request carries
// Content-Type: application/json, as the client's do.
class JsonClient {
public:
    explicit JsonClient(int port) : port_(port) {}

    JsonAnswer send(const std::string& method, const std::string& path, const std::string& body = "",
                    const httplib::Headers& headers = {}) const;
    JsonAnswer send_json(const std::string& method, const std::string& path, const nlohmann::json& body,
                         const httplib::Headers& headers = {}) const {
        return send(method, path, body.dump(), headers);
    }
    // With `Authorization: Bearer <token>`.
    JsonAnswer send_as(const std::string& token, const std::string& method, const std::string& path,
                       const std::string& body = "") const;

    // The sign-in routes, with the device in the header and the body alike.
    JsonAnswer setup(const std::string& username, const std::string& password, const std::string& device) const;
    JsonAnswer login(const std::string& username, const std::string& password, const std::string& device) const;
    JsonAnswer refresh(const std::string& refresh_token, const std::string& device) const;
    JsonAnswer me(const std::string& access_token) const { return send_as(access_token, "GET", "/auth/me"); }

private:
    int port_;
};

}  // namespace uvra::testing
