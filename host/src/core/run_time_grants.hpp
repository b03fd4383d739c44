#pragma once

#include <mutex>
#include <set>
#include <string>

namespace uvra::core {

// What the user opened to the page in this run through a dialog: a chosen
// folder (itself and its direct entries that are not hidden, not deeper) or
// a saved file. Never
// stored: after a restart only the compiled-in scopes apply. Paths are
// resolved ones (see resolve_on_disk). Safe to use from worker threads.
class RunTimeGrants {
public:
    void add_folder(const std::string& folder);
    void add_file(const std::string& file);
    bool allows(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> folders_;
    std::set<std::string> files_;
};

}  // namespace uvra::core
