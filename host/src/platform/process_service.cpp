// process.restart: the host ends as on a normal close, then starts again.

#include <memory>

#include "platform/main_window.hpp"
#include "platform/services.hpp"

namespace uvra::platform {
namespace {

class ProcessService final : public Service {
public:
    explicit ProcessService(std::shared_ptr<RestartRequest> restart) : restart_(std::move(restart)) {}

    const char* name() const override { return "process"; }

    void window_created(MainWindow& window) override { window_ = &window; }

    void register_commands(core::CommandRouter& router) override {
        // The new start comes from main, once the event loop has ended: the
        // window's closing has ended the children and saved what a close
        // saves, and no callback of this run is still on the stack. The
        // page hears its answer before the window goes.
        router.add("process.restart", {}, [this](const core::Call&, core::Reply& reply) {
            if (window_ == nullptr || !window_->alive()) {
                reply.reject("process.restart failed: the window is closing");
                return;
            }
            restart_->requested = true;
            reply.resolve();
            window_->close();
        });
    }

private:
    std::shared_ptr<RestartRequest> restart_;
    MainWindow* window_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_process_service(std::shared_ptr<RestartRequest> restart) {
    return std::make_unique<ProcessService>(std::move(restart));
}

}  // namespace uvra::platform
