#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/run_time_grants.hpp"
#include "platform/resources.hpp"
#include "platform/service.hpp"

namespace uvra::platform {

// Per-user folders of the app, named after the bundle identifier.
AppPaths app_paths(std::string_view identifier);

// The services of this platform, in the order the host registers them.
std::unique_ptr<Service> make_window_state_service(const AppPaths& paths);
std::unique_ptr<Service> make_store_service(const AppPaths& paths);
std::unique_ptr<Service> make_shell_service(std::string link_interceptor_script);
// Local files within the permission set's path scopes and what the
// dialogs opened in this run; files open for writing are `resources`.
std::unique_ptr<Service> make_file_service(std::shared_ptr<const core::RunTimeGrants> grants,
                                           std::shared_ptr<Resources> resources);
// Native dialogs, modal to the main window: a folder to open, a file to
// save (each then open to the file service for this run), a warning.
std::unique_ptr<Service> make_dialog_service(std::shared_ptr<core::RunTimeGrants> grants);
// Entries in the system's protected credential storage, under the bundle
// identifier as service name and the entry name as account.
std::unique_ptr<Service> make_credential_service(std::string_view identifier);
// Desktop notifications from the product (its name and icon), on the
// desktop's notification server.
std::unique_ptr<Service> make_notification_service(std::string_view product_name, std::string_view identifier);

}  // namespace uvra::platform
