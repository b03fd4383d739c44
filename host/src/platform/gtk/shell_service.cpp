/*
 * Gives the page commands to open a link in the system's handler and to start, write to and kill
 * helper programs. Links pass only if core::is_openable_link accepts them. Programs pass only if
 * the call's grant carries a ProgramScope that lists them as sidecars, and they are started from
 * the host's executable folder. Each child's messages go back to the page on the channel named in
 * its spawn call, through the window's deliver. The window's closing ends every child and drops
 * the window pointer, so later spawns are refused and late messages are dropped.
 */
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "core/link_policy.hpp"
#include "platform/gtk/child_processes.hpp"
#include "platform/gtk/external_links.hpp"
#include "platform/executable_folder.hpp"
#include "platform/main_window.hpp"
#include "platform/services.hpp"

namespace uvra::platform::gtk {
namespace {

class ShellService final : public Service {
public:
    explicit ShellService(std::string link_interceptor) : link_interceptor_(std::move(link_interceptor)) {}

    const char* name() const override { return "shell"; }

    // The single injected script is the link interceptor given at construction.
    std::vector<std::string> page_scripts() const override { return {link_interceptor_}; }

    void window_created(MainWindow& main_window) override {
        window_ = &main_window;
        // No child outlives the window it was started for.
        main_window.on_closing([this] {
            children_.end_all();
            window_ = nullptr;
        });
    }

    void register_commands(core::CommandRouter& router) override {
        router.add("shell.open", {{"url", core::ArgType::String}}, [](const core::Call& call, core::Reply& reply) {
            const auto& url = call.args.at("url").get_ref<const std::string&>();
            // Checked before open_external is called, so a refused address never reaches the
            // system handler.
            if (!core::is_openable_link(url)) {
                reply.reject("shell.open refused: only http, https, mailto and tel addresses may be opened");
                return;
            }
            // The reply is moved into shared ownership so the completion callback, which can run
            // after this handler has returned, still owns something to answer with.
            auto pending = std::make_shared<core::Reply>(std::move(reply));
            open_external(url, [pending](std::optional<std::string> error) {
                if (error) {
                    pending->reject("shell.open failed: " + *error);
                } else {
                    pending->resolve();
                }
            });
        });
        router.add("shell.spawn",
                   {{"program", core::ArgType::String}, {"args", core::ArgType::Array},
                    {"env", core::ArgType::Object, false, true}, {"sidecar", core::ArgType::Boolean},
                    {"events", core::ArgType::Channel}},
                   [this](const core::Call& call, core::Reply& reply) { spawn(call, reply); });
        router.add("shell.write", {{"pid", core::ArgType::Integer}}, [this](const core::Call& call, core::Reply& reply) {
            // The call's body bytes, not a JSON argument, carry the data written to the child; an
            // empty error text means success.
            if (const auto error = children_.write(call.args.at("pid").get<std::int64_t>(), {call.body.begin(), call.body.end()});
                !error.empty()) {
                reply.reject("shell.write failed: " + error);
            } else {
                reply.resolve();
            }
        });
        router.add("shell.kill", {{"pid", core::ArgType::Integer}}, [this](const core::Call& call, core::Reply& reply) {
            // An empty error text means the child was killed; any text is passed on to the page.
            if (const auto error = children_.kill(call.args.at("pid").get<std::int64_t>()); !error.empty()) {
                reply.reject("shell.kill failed: " + error);
            } else {
                reply.resolve();
            }
        });
    }

private:
    // Only a program of the call's program scope, shipped next to the
    // host's executable; any arguments and environment pass.
    void spawn(const core::Call& call, core::Reply& reply) {
        const auto& program = call.args.at("program").get_ref<const std::string&>();
        const bool sidecar = call.args.at("sidecar").get<bool>();
        const auto* scope = call.grant.scope_as<core::ProgramScope>();
        // Both must hold: the scope lists the program and the call marks it a sidecar. A listed
        // program sent with sidecar false is still refused.
        if (scope == nullptr || scope->find(program, sidecar) == nullptr || !sidecar) {
            reply.reject("shell.spawn refused: \"" + program + "\" is not a program the page may start");
            return;
        }
        // The first element is the full path inside the executable folder; for example, program
        // "tool" becomes <folder>/tool, followed by the page's arguments in order.
        std::vector<std::string> argv{(executable_folder() / program).string()};
        for (const auto& arg : call.args.at("args")) {
            // One non-string element, such as 3 in ["-v", 3], refuses the whole call before
            // anything starts.
            if (!arg.is_string()) {
                reply.reject("shell.spawn refused: every argument must be a string");
                return;
            }
            argv.push_back(arg.get<std::string>());
        }
        std::map<std::string, std::string> env;
        if (const auto given = call.args.value("env", nlohmann::json()); given.is_object()) {
            for (const auto& [name, value] : given.items()) {
                // Names must be non-empty and free of '=', since an environment entry is split at
                // its first '='; {"A=B": "x"} or {"PATH": 1} is refused.
                if (!value.is_string() || name.empty() || name.find('=') != std::string::npos) {
                    reply.reject("shell.spawn refused: environment entries must be NAME: text");
                    return;
                }
                env[name] = value.get<std::string>();
            }
        }
        // Checked after validation and before starting, so no child is started once the window's
        // closing has run.
        if (window_ == nullptr) {
            reply.reject("shell.spawn failed: the window is closing");
            return;
        }
        const auto channel = *core::CommandRouter::channel_id(call.args.at("events"));
        std::string error;
        // Each message tests window_ again, since closing sets it to null while a child's callback
        // may still be held.
        const auto pid = children_.spawn(argv, env, [this, channel](const nlohmann::json& message) {
            if (window_ != nullptr) window_->deliver(channel, message);
        }, error);
        // A pid of 0 means the start failed and error holds the reason.
        if (pid == 0) {
            reply.reject("shell.spawn failed: " + error);
        } else {
            reply.resolve({{"pid", pid}});
        }
    }

    std::string link_interceptor_;
    // Set in window_created and cleared when the window starts closing; spawn and the child
    // callbacks test it before use.
    MainWindow* window_ = nullptr;
    // Last: ended first, while the window pointer above is still valid.
    ChildProcesses children_;
};

}  // namespace
}  // namespace uvra::platform::gtk

namespace uvra::platform {

std::unique_ptr<Service> make_shell_service(std::string link_interceptor_script) {
    return std::make_unique<gtk::ShellService>(std::move(link_interceptor_script));
}

}  // namespace uvra::platform
