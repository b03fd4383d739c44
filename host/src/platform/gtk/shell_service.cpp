#include <memory>

#include "core/link_policy.hpp"
#include "platform/gtk/external_links.hpp"
#include "platform/services.hpp"

namespace uvra::platform::gtk {
namespace {

class ShellService final : public Service {
public:
    explicit ShellService(std::string link_interceptor) : link_interceptor_(std::move(link_interceptor)) {}

    const char* name() const override { return "shell"; }

    std::vector<std::string> page_scripts() const override { return {link_interceptor_}; }

    void register_commands(core::CommandRouter& router) override {
        router.add("shell.open", {{"url", core::ArgType::String}}, [](const core::Call& call, core::Reply& reply) {
            const auto& url = call.args.at("url").get_ref<const std::string&>();
            if (!core::is_openable_link(url)) {
                reply.reject("shell.open refused: only http, https, mailto and tel addresses may be opened");
                return;
            }
            auto pending = std::make_shared<core::Reply>(std::move(reply));
            open_external(url, [pending](std::optional<std::string> error) {
                if (error) {
                    pending->reject("shell.open failed: " + *error);
                } else {
                    pending->resolve();
                }
            });
        });
    }

private:
    std::string link_interceptor_;
};

}  // namespace
}  // namespace uvra::platform::gtk

namespace uvra::platform {

std::unique_ptr<Service> make_shell_service(std::string link_interceptor_script) {
    return std::make_unique<gtk::ShellService>(std::move(link_interceptor_script));
}

}  // namespace uvra::platform
