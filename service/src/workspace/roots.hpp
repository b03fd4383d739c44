#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/user_repository.hpp"

namespace uvra::workspace {

// The two trees a user works in: their own, and their tenant's shared one.
enum class RootKind { Mine, Shared };

// "mine" or "shared", as clients name them.
std::string_view root_name(RootKind kind);

// The folder below the own root that the desktop's folder sync owns; the
// explorer may not change it.
inline constexpr std::string_view kSyncedFolder = "synced";

// <data>/workspaces/<user id>: the user's own files (the agent's tools work there too).
std::filesystem::path own_folder(const std::filesystem::path& data_dir, std::string_view user_id);
// <data>/shared/<tenant id>: what every user of the tenant reads.
std::filesystem::path shared_folder(const std::filesystem::path& data_dir, std::string_view tenant_id);

enum class Access { Read, Write };

struct Root {
    RootKind kind = RootKind::Mine;
    std::filesystem::path folder;
    // A folder below the root (relative) that no write may touch.
    std::optional<std::string> read_only;
};

// The root of `kind` that `user` may use for `access`. Refusal NotFound
// (kNoSharedFolder) for the shared root of a user without tenant, Forbidden
// (kSharedAdminsOnly) for a write to it by anyone but its administrators.
Root root_for(const std::filesystem::path& data_dir, const store::User& user, RootKind kind, Access access);

}  // namespace uvra::workspace
