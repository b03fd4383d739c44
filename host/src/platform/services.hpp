#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/resources.hpp"
#include "core/run_time_grants.hpp"
#include "platform/service.hpp"

namespace uvra::platform {

// Per-user folders of the app, named after the bundle identifier.
AppPaths app_paths(std::string_view identifier);
// The version of the web view the page runs in.
std::string shell_version();

// Set when the page asks for a restart; the host starts again once its
// event loop has ended.
struct RestartRequest {
    bool requested = false;
};

// What the page may learn about the application.
struct AppFacts {
    std::string name;
    std::string version;
    std::string identifier;
    std::optional<std::string> bundle_type;  // how it was installed; none from a build tree
    std::string shell_version;
};

// The services of this platform, in the order the host registers them.
std::unique_ptr<Service> make_window_state_service(const AppPaths& paths);
// Store handles are numbered in the shared resource table.
std::unique_ptr<Service> make_store_service(const AppPaths& paths, std::shared_ptr<core::Resources> resources);
std::unique_ptr<Service> make_shell_service(std::string link_interceptor_script);
// Local files within the permission set's path scopes and what the
// dialogs opened in this run; files open for writing are `resources`.
std::unique_ptr<Service> make_file_service(std::shared_ptr<const core::RunTimeGrants> grants,
                                           std::shared_ptr<core::Resources> resources);
// Native dialogs, modal to the main window: a folder to open, a file to
// save (each then open to the file service for this run), a warning.
std::unique_ptr<Service> make_dialog_service(std::shared_ptr<core::RunTimeGrants> grants);
// Entries in the system's protected credential storage, under the bundle
// identifier as service name and the entry name as account.
std::unique_ptr<Service> make_credential_service(std::string_view identifier);
// Desktop notifications from the product (its name and icon), on the
// desktop's notification server.
std::unique_ptr<Service> make_notification_service(std::string_view product_name, std::string_view identifier);

// process.restart: the window closes as on a normal close and the request
// is left for the start-up code.
std::unique_ptr<Service> make_process_service(std::shared_ptr<RestartRequest> restart);
// The app's and the system's standard folders, and path text helpers.
std::unique_ptr<Service> make_path_service(const AppPaths& paths);
// Named events the page sends to its own listeners.
std::unique_ptr<Service> make_event_service();
std::unique_ptr<Service> make_app_service(AppFacts facts);
// Queries of the main window and its web view, and their two toggles.
std::unique_ptr<Service> make_window_service();
// resources.close over the shared resource table.
std::unique_ptr<Service> make_resource_service(std::shared_ptr<core::Resources> resources);
// The permitted operations this platform does not offer (images, menus,
// tray), each refused with a message that names it.
std::unique_ptr<Service> make_unsupported_service();

}  // namespace uvra::platform
