/*
 * Resolves paths sent by the page on the real disk and decides whether each result is admitted. It
 * is admitted either by the operation's scope, matched against the resolved home folder, or by the
 * run-time grants. The home folder is resolved once, at construction; a missing or root home
 * leaves real_home_ empty, which turns off every scope match.
 */
#include "core/file_access.hpp"

namespace uvra::core {

namespace {

std::optional<std::string> usable_home(const std::string& home) {
    auto resolved = resolve_on_disk(home);
    if (!resolved || *resolved == "/") return std::nullopt;
    return resolved;
}

}  // namespace

FileAccess::FileAccess(std::string home, std::shared_ptr<const RunTimeGrants> grants)
    : home_(std::move(home)), real_home_(usable_home(home_)), grants_(std::move(grants)) {}

std::optional<std::string> FileAccess::resolve(std::string_view path, const PathScope* scope) const {
    auto resolved = resolve_on_disk(expand_home(path, home_));
    if (!resolved || !admits(*resolved, scope)) return std::nullopt;
    return resolved;
}

std::optional<std::string> FileAccess::resolve_leaf_as_written(std::string_view path, const PathScope* scope) const {
    const auto expanded = expand_home(path, home_);
    const auto normalized = normalize_absolute_path(expanded);
    if (!normalized || *normalized == "/" || expanded.find('\0') != std::string::npos) return std::nullopt;
    // Taken as written, a ".." could climb differently from the kernel
    // through a link, and "x/." names no entry of its own: neither is had.
    const auto written = path_components(expanded);
    // For example, "$HOME/a/." and "$HOME/../x" are refused here, even though both normalise to an
    // ordinary path.
    if (written.empty() || written.back() == ".") return std::nullopt;
    for (const auto part : written) {
        if (part == "..") return std::nullopt;
    }
    const auto cut = normalized->rfind('/');
    // Only the parent is resolved on disk, so links among the folders are followed but the leaf is
    // not. For example, if /home/u resolves to /data/u, then "/home/u/link" gives "/data/u/link".
    // When the parent resolves to root, "" is used so the result does not start with a double
    // slash.
    auto parent = resolve_on_disk(cut == 0 ? std::string("/") : normalized->substr(0, cut));
    if (!parent) return std::nullopt;
    auto resolved = (*parent == "/" ? std::string() : *parent) + normalized->substr(cut);
    if (!admits(resolved, scope)) return std::nullopt;
    return resolved;
}

bool FileAccess::admits(const std::string& resolved, const PathScope* scope) const {
    // A scope applies only when the home folder resolved. Run-time grants are consulted either
    // way, and with no grants object nothing else is admitted.
    if (scope != nullptr && real_home_ && scope->allows(resolved, *real_home_)) return true;
    return grants_ && grants_->allows(resolved);
}

}  // namespace uvra::core
