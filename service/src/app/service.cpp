#include "app/service.hpp"

#include <stdexcept>

#include "api/routes.hpp"
#include "app/options.hpp"

namespace uvra::app {

namespace {

const std::filesystem::path& ensure_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);  // throws filesystem_error with the reason
    return folder;
}

std::optional<http::PageFiles> page_files(const std::optional<std::filesystem::path>& page_dir) {
    if (!page_dir) return std::nullopt;
    return http::PageFiles(*page_dir);
}

}  // namespace

Service::Service(const ServiceConfig& config)
    : test_hooks_(config.test_hooks),
      database_(ensure_folder(config.data_dir)),
      auth_(database_, config.auth, config.clock, config.session_events),
      server_(api::make_router(database_, auth_, {.test_hooks = config.test_hooks}), page_files(config.page_dir),
              config.http) {}

int Service::bind(const std::string& host, int port) {
    // Test hooks hand out accounts and expire tokens without credentials:
    // never reachable from another machine.
    if (test_hooks_ && !is_loopback_host(host)) {
        throw std::runtime_error("test hooks are only served on a loopback address, not " + host);
    }
    return server_.bind(host, port);
}

}  // namespace uvra::app
