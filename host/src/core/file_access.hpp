#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/path_scope.hpp"
#include "core/run_time_grants.hpp"

namespace uvra::core {

// The one decision of what a file operation may touch for a path the page
// sent ("$HOME/" taken relative to the home folder): the path resolved on
// disk, when the operation's own scope admits it (matched against the home
// folder, itself resolved) or what a dialog opened in this run does. So no
// link inside the home folder reaches outside it and no ".." climbs out.
// Safe to use from worker threads.
class FileAccess {
public:
    // The home folder is resolved once, here: it does not move while the
    // host runs, and every file call would otherwise resolve it again. A
    // home that is missing, relative or the root opens nothing: "$HOME/**"
    // would otherwise be the whole disk.
    FileAccess(std::string home, std::shared_ptr<const RunTimeGrants> grants);

    // Empty when refused. `scope` is null for an operation granted without
    // a scope of its own: only what a dialog opened is reachable then.
    std::optional<std::string> resolve(std::string_view path, const PathScope* scope) const;
    // The same, with the last component taken as written rather than
    // followed: what removing a link must touch is the link, not its target.
    std::optional<std::string> resolve_leaf_as_written(std::string_view path, const PathScope* scope) const;
    // The same decision for a path that is already resolved (one found
    // below a resolved folder without following links): no disk access.
    bool admits(const std::string& resolved, const PathScope* scope) const;

private:
    std::string home_;
    std::optional<std::string> real_home_;
    std::shared_ptr<const RunTimeGrants> grants_;
};

}  // namespace uvra::core
