#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/change_log.hpp"
#include "core/path_walk.hpp"

namespace uvra::platform::gtk {

// Changes below one folder, through inotify on the main loop. A burst is
// delivered once the folder has been quiet for a while, folded by
// core::ChangeLog, with absolute paths. Only what `admits` accepts is
// watched or reported: the folder's hidden entries and anything a scope
// leaves out stay unseen. Links are never followed; new subfolders are
// watched as they appear (and what they already hold reported as created).
class FolderWatch {
public:
    using Admits = std::function<bool(const std::string&)>;  // thread-safe
    using Deliver = std::function<void(std::vector<core::ChangeLog::Event>)>;

    // The folder's inotify watches, set up off the main thread.
    struct Prepared {
        core::Fd inotify;
        std::string root;
        bool recursive = false;
        std::unordered_map<int, std::string> folders;  // watch descriptor -> absolute path

        // Watches the folder open at `dir` (reached without following a
        // link, so the watch is on that very folder) and, when recursive,
        // every admitted subfolder; `found` gets the paths met below it.
        // False when a folder could not be watched (the system's limit).
        bool watch(core::Fd dir, const std::string& path, const Admits& admits, std::vector<std::string>* found);
        // Stops watching `path` and everything below it: moved away, its
        // changes would be told under a name it no longer has.
        void forget(const std::string& path);
    };
    // Null with `error` set when the folder cannot be watched.
    static std::unique_ptr<Prepared> prepare(const std::string& folder, bool recursive, const Admits& admits,
                                             std::string& error);

    // Starts delivering on the main loop.
    FolderWatch(std::unique_ptr<Prepared> prepared, Admits admits, std::chrono::milliseconds quiet, Deliver deliver);
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch();

private:
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_quiet(gpointer self);
    void read_events();
    void record(const std::string& type, const std::string& path);

    std::unique_ptr<Prepared> state_;
    Admits admits_;
    std::chrono::milliseconds quiet_;
    Deliver deliver_;
    core::ChangeLog log_;
    guint reader_ = 0;
    guint timer_ = 0;
};

}  // namespace uvra::platform::gtk
