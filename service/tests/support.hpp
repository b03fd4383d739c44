#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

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
RawResponse raw_request(int port, std::string_view request);

// "GET <target> HTTP/1.1" with Host and Connection: close.
RawResponse raw_get(int port, std::string_view target);

}  // namespace uvra::testing
