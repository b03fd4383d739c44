#include "core/run_time_grants.hpp"

namespace uvra::core {

void RunTimeGrants::add_folder(const std::string& folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(folder);
}

void RunTimeGrants::add_file(const std::string& file) {
    std::lock_guard lock(mutex_);
    files_.insert(file);
}

bool RunTimeGrants::allows(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (files_.count(path) > 0 || folders_.count(path) > 0) return true;
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) return false;
    // A chosen folder opens its visible entries: in a home folder picked
    // whole, ".bashrc" or ".ssh" would hand the page the user's shell and keys.
    if (path.compare(cut + 1, 1, ".") == 0) return false;
    const auto parent = cut == 0 ? std::string("/") : path.substr(0, cut);
    return folders_.count(parent) > 0;
}

}  // namespace uvra::core
