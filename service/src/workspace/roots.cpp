#include "workspace/roots.hpp"

#include <stdexcept>

#include "workspace/path.hpp"
#include "workspace/refusal.hpp"

namespace uvra::workspace {

namespace {

// Ids are issued by the service, but a folder name made of one must still
// never be able to climb out of the folder it is put in.
std::filesystem::path folder_of(const std::filesystem::path& parent, std::string_view id) {
    if (!is_valid_name(id) || id.front() == '.') throw std::invalid_argument("unusable id for a workspace folder");
    return parent / std::string(id);
}

}  // namespace

std::string_view root_name(RootKind kind) { return kind == RootKind::Mine ? "mine" : "shared"; }

std::filesystem::path own_folder(const std::filesystem::path& data_dir, std::string_view user_id) {
    return folder_of(data_dir / "workspaces", user_id);
}

std::filesystem::path shared_folder(const std::filesystem::path& data_dir, std::string_view tenant_id) {
    return folder_of(data_dir / "shared", tenant_id);
}

Root root_for(const std::filesystem::path& data_dir, const store::User& user, RootKind kind, Access access) {
    if (kind == RootKind::Mine) return {kind, own_folder(data_dir, user.id), std::string(kSyncedFolder)};
    if (!user.tenant_id) throw Refusal(Refusal::Reason::NotFound, kNoSharedFolder);
    const bool administers = user.role == store::Role::Admin || user.role == store::Role::SuperAdmin;
    if (access == Access::Write && !administers) throw Refusal(Refusal::Reason::Forbidden, kSharedAdminsOnly);
    return {kind, shared_folder(data_dir, *user.tenant_id), std::nullopt};
}

}  // namespace uvra::workspace
