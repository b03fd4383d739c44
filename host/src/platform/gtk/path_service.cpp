// The app's folders, the system's standard folders as GLib knows them
// (XDG), and path text helpers with POSIX rules.

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/posix_path.hpp"
#include "platform/executable_folder.hpp"
#include "platform/services.hpp"

namespace uvra::platform::gtk {
namespace {

using core::ArgType;
using nlohmann::json;

// A user folder that XDG leaves unset or empty becomes no folder, so its command is refused rather
// than answered with an empty path.
std::optional<std::string> special(GUserDirectory which) {
    const char* folder = g_get_user_special_dir(which);
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return std::string(folder);
}

// GLib answers a stand-in (the cache folder) when the session has no
// runtime folder; the page must not take that for one.
std::optional<std::string> runtime_folder() {
    // Only the variable's presence decides; the value itself is still taken from GLib.
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set == nullptr || *set == '\0') return std::nullopt;
    return std::string(g_get_user_runtime_dir());
}

// Describes one path.* command: its operation name, the word for the refusal message, and a
// function that finds the folder each time the command runs.
struct Folder {
    const char* operation;
    const char* what;  // for the refusal when the system defines none
    std::function<std::optional<std::string>()> locate;
};

std::vector<Folder> folders(const AppPaths& app) {
    // fixed turns the path into text once, when the table is built, and its closure returns that
    // same text on every call. The GLib lambdas below instead ask GLib on each call.
    const auto fixed = [](std::filesystem::path path) {
        return [text = path.string()]() -> std::optional<std::string> { return text; };
    };
    // Each entry becomes one command with no arguments. The app log folder is the data folder plus
    // "logs", so data "/home/u/.local/share/app" gives "/home/u/.local/share/app/logs".
    return {
        {"path.appDataDir", "app data", fixed(app.data)},
        // On this platform the local and the roaming data folder are one.
        {"path.appLocalDataDir", "local app data", fixed(app.data)},
        {"path.appConfigDir", "app configuration", fixed(app.config)},
        {"path.appCacheDir", "app cache", fixed(app.cache)},
        {"path.appLogDir", "app log", fixed(app.data / "logs")},
        {"path.resourceDir", "resource", fixed(executable_folder())},
        {"path.homeDir", "home", [] { return std::optional<std::string>(g_get_home_dir()); }},
        {"path.dataDir", "data", [] { return std::optional<std::string>(g_get_user_data_dir()); }},
        {"path.localDataDir", "local data", [] { return std::optional<std::string>(g_get_user_data_dir()); }},
        {"path.configDir", "configuration", [] { return std::optional<std::string>(g_get_user_config_dir()); }},
        {"path.cacheDir", "cache", [] { return std::optional<std::string>(g_get_user_cache_dir()); }},
        {"path.tempDir", "temporary", [] { return std::optional<std::string>(g_get_tmp_dir()); }},
        {"path.runtimeDir", "runtime", &runtime_folder},
        {"path.documentDir", "documents", [] { return special(G_USER_DIRECTORY_DOCUMENTS); }},
        {"path.downloadDir", "downloads", [] { return special(G_USER_DIRECTORY_DOWNLOAD); }},
        {"path.desktopDir", "desktop", [] { return special(G_USER_DIRECTORY_DESKTOP); }},
        {"path.pictureDir", "pictures", [] { return special(G_USER_DIRECTORY_PICTURES); }},
        {"path.audioDir", "music", [] { return special(G_USER_DIRECTORY_MUSIC); }},
        {"path.videoDir", "videos", [] { return special(G_USER_DIRECTORY_VIDEOS); }},
        {"path.publicDir", "public share", [] { return special(G_USER_DIRECTORY_PUBLIC_SHARE); }},
        {"path.templateDir", "templates", [] { return special(G_USER_DIRECTORY_TEMPLATES); }},
    };
}

// The string list of a call's `paths`, or empty with the call refused.
std::optional<std::vector<std::string>> path_list(const core::Call& call, core::Reply& reply) {
    std::vector<std::string> parts;
    for (const auto& part : call.args.at("paths")) {
        if (!part.is_string()) {
            // The first non-string entry rejects the call. The nullopt that follows tells the
            // caller the reply is already sent, so it must not resolve.
            reply.reject("invalid arguments for " + std::string(call.operation) + ": every path must be a string");
            return std::nullopt;
        }
        parts.push_back(part.get<std::string>());
    }
    return parts;
}

std::string current_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    // If the working folder cannot be read, for example because it was removed, "/" becomes the
    // base for resolve.
    return error ? std::string("/") : folder.string();
}

class PathService final : public Service {
public:
    // The folder table is built once here, so fixed app paths are taken from the AppPaths given at
    // construction.
    explicit PathService(const AppPaths& paths) : folders_(folders(paths)) {}

    const char* name() const override { return "path"; }

    void register_commands(core::CommandRouter& router) override {
        for (const auto& folder : folders_) {
            // Each handler captures its Folder by reference into folders_, so this service must
            // outlive the router's use of these handlers, and the vector must never grow or
            // shrink.
            router.add(folder.operation, {}, [&folder](const core::Call&, core::Reply& reply) {
                if (auto found = folder.locate()) {
                    reply.resolve(*found);
                } else {
                    reply.reject(std::string(folder.operation) + " failed: this system defines no " + folder.what +
                                 " folder");
                }
            });
        }
        router.add("path.resolve", {{"paths", ArgType::Array}}, [](const core::Call& call, core::Reply& reply) {
            // The current folder is read again on every call, so a change of working folder
            // affects later resolves.
            if (const auto parts = path_list(call, reply)) reply.resolve(core::posix_path::resolve(*parts, current_folder()));
        });
        router.add("path.join", {{"paths", ArgType::Array}}, [](const core::Call& call, core::Reply& reply) {
            if (const auto parts = path_list(call, reply)) reply.resolve(core::posix_path::join(*parts));
        });
        // Single-path operations map to plain function pointers; the captureless lambdas convert
        // to them implicitly.
        const std::pair<const char*, json (*)(const std::string&)> single[] = {
            {"path.normalize", [](const std::string& p) -> json { return core::posix_path::normalize(p); }},
            {"path.dirname", [](const std::string& p) -> json { return core::posix_path::dirname(p); }},
            {"path.extname", [](const std::string& p) -> json { return core::posix_path::extname(p); }},
            {"path.isAbsolute", [](const std::string& p) -> json { return core::posix_path::is_absolute(p); }},
        };
        for (const auto& [operation, answer] : single) {
            // The function pointer is captured by value, so the handler does not depend on this
            // local array after registration.
            router.add(operation, {{"path", ArgType::String}}, [answer](const core::Call& call, core::Reply& reply) {
                reply.resolve(answer(call.args.at("path").get_ref<const std::string&>()));
            });
        }
        router.add("path.basename", {{"path", ArgType::String}, {"ext", ArgType::String, false, true}},
                   [](const core::Call& call, core::Reply& reply) {
                       // value with a null default makes a missing ext and a non-string ext both
                       // reach basename as an empty string.
                       const auto ext = call.args.value("ext", json());
                       reply.resolve(core::posix_path::basename(call.args.at("path").get_ref<const std::string&>(),
                                                                ext.is_string() ? ext.get<std::string>() : ""));
                   });
    }

private:
    const std::vector<Folder> folders_;  // the handlers refer to these
};

}  // namespace
}  // namespace uvra::platform::gtk

namespace uvra::platform {

// The returned service owns the folder table that its registered handlers point into.
std::unique_ptr<Service> make_path_service(const AppPaths& paths) {
    return std::make_unique<gtk::PathService>(paths);
}

}  // namespace uvra::platform
