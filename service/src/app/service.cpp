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

// Workers no event stream may take, so that requests (signing in again,
// loading a conversation) are still answered with every stream slot in use.
constexpr size_t kWorkersKeptForRequests = 32;

// A pool of one worker per allowed stream plus the ones kept for requests
// (128 with the hub's default limit of 96).
http::ServerSettings server_settings(http::ServerSettings settings, const events::HubSettings& events) {
    settings.worker_threads = events.max_streams + kWorkersKeptForRequests;
    return settings;
}

// The hub ends the streams of signed-out sessions; the configured listener,
// if any, hears of it afterwards.
class SignOutListeners final : public auth::SessionEvents {
public:
    SignOutListeners(events::EventHub& hub, std::shared_ptr<auth::SessionEvents> also)
        : hub_(hub), also_(std::move(also)) {}

    void user_signed_out(const std::string& user_id, const std::string& except_device) override {
        hub_.user_signed_out(user_id, except_device);
        if (also_) also_->user_signed_out(user_id, except_device);
    }
    void device_signed_out(const std::string& user_id, const std::string& device_id) override {
        hub_.device_signed_out(user_id, device_id);
        if (also_) also_->device_signed_out(user_id, device_id);
    }

private:
    events::EventHub& hub_;
    const std::shared_ptr<auth::SessionEvents> also_;
};

std::optional<http::PageFiles> page_files(const std::optional<std::filesystem::path>& page_dir) {
    if (!page_dir) return std::nullopt;
    return http::PageFiles(*page_dir);
}

}  // namespace

Service::Service(const ServiceConfig& config)
    : test_hooks_(config.test_hooks),
      database_(ensure_folder(config.data_dir)),
      events_(config.events),
      auth_(database_, config.auth, config.clock, std::make_shared<SignOutListeners>(events_, config.session_events)),
      agent_({database_, events_, auth_.clock()}, config.data_dir),
      server_(api::make_router(database_, auth_, events_, {.test_hooks = config.test_hooks, .agent = &agent_, .data_dir = config.data_dir}),
              page_files(config.page_dir), server_settings(config.http, config.events)) {}

int Service::bind(const std::string& host, int port) {
    // Test hooks hand out accounts and expire tokens without credentials:
    // never reachable from another machine.
    if (test_hooks_ && !is_loopback_host(host)) {
        throw std::runtime_error("test hooks are only served on a loopback address, not " + host);
    }
    return server_.bind(host, port);
}

void Service::stop() {
    agent_.shut_down();
    events_.shut_down();
    server_.stop();
}

}  // namespace uvra::app
