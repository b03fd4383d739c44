#include "core/file_access.hpp"

namespace uvra::core {

FileAccess::FileAccess(std::string home, std::shared_ptr<const RunTimeGrants> grants)
    : home_(std::move(home)), real_home_(resolve_on_disk(home_)), grants_(std::move(grants)) {}

std::optional<std::string> FileAccess::resolve(std::string_view path, const PathScope* scope) const {
    auto resolved = resolve_on_disk(expand_home(path, home_));
    if (!resolved || !admits(*resolved, scope)) return std::nullopt;
    return resolved;
}

bool FileAccess::admits(const std::string& resolved, const PathScope* scope) const {
    if (scope != nullptr && real_home_ && scope->allows(resolved, *real_home_)) return true;
    return grants_ && grants_->allows(resolved);
}

}  // namespace uvra::core
