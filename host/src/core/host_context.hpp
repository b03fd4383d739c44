#pragma once

#include <pthread.h>

#include <functional>
#include <string>

#include "core/asset_table.hpp"
#include "core/build_settings.hpp"
#include "core/permission_set.hpp"

namespace uvra::core {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Everything compiled into the host, checked and ready: the settings, the
// permission set, the page's asset table and the content policy derived
// from the service address.
struct HostContext {
    const BuildSettings* settings = nullptr;
    PermissionSet permissions;
    const AssetTable* assets = nullptr;
    std::string service_origin;
    std::string content_policy;
};

// The compiled-in permission document (generated at build time).
std::string_view permission_document();

// Builds the context; throws std::exception with the reason on failure.
HostContext build_host_context();

using ThreadStarter = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Runs `build` on a dedicated thread with an 8 MiB stack and waits for it.
// Aborts with "unable to create thread with 8MiB stack" when no such
// thread can be made; when `build` throws, writes one line to standard
// error and exits with status 101. Start-up never continues half-built.
HostContext build_context_on_worker(const std::function<HostContext()>& build,
                                    ThreadStarter start_thread = &pthread_create);

}  // namespace uvra::core
