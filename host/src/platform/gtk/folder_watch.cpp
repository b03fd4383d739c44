/*
 * Watches a folder, and in recursive mode every admitted subfolder, through one inotify
 * descriptor. prepare opens the folder without following a final link and registers watches in a
 * map from watch descriptor to path. The FolderWatch then reads events on the main loop and turns
 * them into create, remove, modify or rescan entries in its change log. It hands the log to
 * deliver once no event has come for the quiet period. Folders that vanish or move away are
 * dropped from the map, so later events for them are skipped.
 */
#include "platform/gtk/folder_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace uvra::platform::gtk {

namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

bool FolderWatch::Prepared::watch(core::Fd dir, const std::string& path, const Admits& admits,
                                  std::vector<std::string>* found) {
    // The watch is added through the descriptor's /proc path, so it lands on the folder already
    // opened rather than on whatever the path names at this moment.
    const auto handle = "/proc/self/fd/" + std::to_string(dir.get());
    const int wd = ::inotify_add_watch(inotify.get(), handle.c_str(), kFolderEvents);
    // On failure the watches added so far stay in the map. prepare uses whether folders is empty
    // to choose its error text.
    if (wd < 0) return false;
    folders[wd] = path;
    if (!recursive) return true;
    // The listing takes its own descriptor: `dir` still opens the subfolders.
    const int copy = ::dup(dir.get());
    // closedir closes the duplicate. If fdopendir fails, the duplicate is closed by hand, and a
    // folder that cannot be listed still counts as complete.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(copy < 0 ? nullptr : ::fdopendir(copy), ::closedir);
    if (!listing) {
        if (copy >= 0) ::close(copy);
        return true;
    }
    bool complete = true;
    while (const dirent* item = ::readdir(listing.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        const auto child = path + "/" + name;
        // A child that is not admitted is neither reported nor descended into.
        if (!admits(child)) continue;
        if (found != nullptr) found->push_back(child);
        // With DT_UNKNOWN the entry type is not given, so the O_DIRECTORY open below decides; for
        // a non-folder that open fails and the entry is skipped.
        if (item->d_type != DT_DIR && item->d_type != DT_UNKNOWN) continue;
        core::Fd sub(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A failure deeper in the tree marks the result incomplete, but the listing goes on to the
        // remaining children.
        if (sub && !watch(std::move(sub), child, admits, found)) complete = false;
    }
    return complete;
}

void FolderWatch::Prepared::forget(const std::string& path) {
    const auto below = path + "/";
    std::erase_if(folders, [&](const auto& entry) {
        // Example: forget("/a/b") removes "/a/b" and "/a/b/c" but keeps "/a/bc".
        if (entry.second != path && entry.second.compare(0, below.size(), below) != 0) return false;
        ::inotify_rm_watch(inotify.get(), entry.first);
        return true;
    });
}

std::unique_ptr<FolderWatch::Prepared> FolderWatch::prepare(const std::string& folder, bool recursive,
                                                             const Admits& admits, std::string& error) {
    auto prepared = std::make_unique<Prepared>();
    prepared->root = folder;
    prepared->recursive = recursive;
    prepared->inotify = core::Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!prepared->inotify) {
        error = core::error_text(errno);
        return nullptr;
    }
    std::string leaf;
    // The root "/" has no parent to open, so it is opened directly below.
    core::Fd parent = folder == "/" ? core::Fd() : core::open_parent(folder, leaf, error);
    if (folder != "/" && !parent) return nullptr;
    core::Fd dir(folder == "/" ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                               : ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        error = errno == ENOTDIR || errno == ELOOP ? "not a folder" : core::error_text(errno);
        return nullptr;
    }
    // "/" is stored as an empty path so that children become "/name" rather than "//name".
    if (!prepared->watch(std::move(dir), folder == "/" ? std::string() : folder, admits, nullptr)) {
        error = prepared->folders.empty() ? core::error_text(errno)
                                          : "the system's limit of watched folders is reached";
        return nullptr;
    }
    return prepared;
}

FolderWatch::FolderWatch(std::unique_ptr<Prepared> prepared, Admits admits, std::chrono::milliseconds quiet,
                         Deliver deliver)
    : state_(std::move(prepared)), admits_(std::move(admits)), quiet_(quiet), deliver_(std::move(deliver)) {
    // Registers this object as the callback data; the destructor removes the source, so no
    // callback reaches a destroyed watch.
    reader_ = g_unix_fd_add(state_->inotify.get(), G_IO_IN, &FolderWatch::on_readable, this);
}

FolderWatch::~FolderWatch() {
    if (reader_ != 0) g_source_remove(reader_);
    if (timer_ != 0) g_source_remove(timer_);
}

gboolean FolderWatch::on_readable(gint, GIOCondition, gpointer self) {
    static_cast<FolderWatch*>(self)->read_events();
    return G_SOURCE_CONTINUE;
}

gboolean FolderWatch::on_quiet(gpointer data) {
    auto* self = static_cast<FolderWatch*>(data);
    // Cleared first: returning G_SOURCE_REMOVE ends this source, and a later record must not
    // remove it a second time.
    self->timer_ = 0;
    // May destroy this watch (the page stops watching from its callback):
    // nothing of it is touched afterwards.
    auto deliver = self->deliver_;
    // take() empties the log, so the next burst starts afresh.
    deliver(self->log_.take());
    return G_SOURCE_REMOVE;
}

void FolderWatch::record(const std::string& type, const std::string& path) {
    log_.add(type, path);
    // Restarting the timer on every event delays delivery. Example: with a 2000 ms quiet period
    // and events at 0, 500 and 1500 ms, one delivery comes at about 3500 ms.
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = g_timeout_add(static_cast<guint>(quiet_.count()), &FolderWatch::on_quiet, this);
}

void FolderWatch::read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(state_->inotify.get(), buffer, sizeof buffer);
        // The descriptor is non-blocking, so reading stops once the queue is drained.
        if (length <= 0) return;  // EAGAIN: all read
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The offset is advanced before the event is handled, so every continue moves on to
            // the next record; len covers the name and its padding.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // The kernel dropped events, so the whole root is reported for a rescan, with "/"
                // when the root is stored empty.
                record("rescan", state_->root.empty() ? "/" : state_->root);
                continue;
            }
            const auto folder = state_->folders.find(event->wd);
            if (folder == state_->folders.end()) continue;
            if (event->mask & IN_IGNORED) {
                // The kernel has ended this watch, either after inotify_rm_watch or because the
                // folder is gone.
                state_->folders.erase(folder);
                continue;
            }
            if (event->len == 0) {
                // The watched folder itself went away or moved (a subfolder's
                // move is seen, and handled, in its parent).
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && folder->second == state_->root) {
                    const auto root = folder->second;
                    record("remove", root);
                    state_->forget(root);
                }
                continue;
            }
            const auto path = folder->second + "/" + event->name;
            if (!admits_(path)) continue;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                // A folder moved away takes its subtree's watches with it, since their stored
                // paths no longer hold.
                if ((event->mask & IN_MOVED_FROM) && (event->mask & IN_ISDIR)) state_->forget(path);
                record("remove", path);
            } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                record("create", path);
                if ((event->mask & IN_ISDIR) && state_->recursive) {
                    // What the new folder already holds was never reported:
                    // it is new to the page too.
                    std::string leaf, error;
                    core::Fd parent = core::open_parent(path, leaf, error);
                    // If the parent cannot be opened, -1 leaves dir empty and the new folder is
                    // not watched.
                    core::Fd dir(parent ? ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
                    std::vector<std::string> found;
                    // Some of it unwatched: the page must look for itself.
                    if (dir && !state_->watch(std::move(dir), path, admits_, &found)) record("rescan", state_->root);
                    for (const auto& inside : found) record("create", inside);
                }
            } else {
                // IN_MODIFY, IN_CLOSE_WRITE and IN_ATTRIB all end up here as "modify".
                record("modify", path);
            }
        }
    }
}

}  // namespace uvra::platform::gtk
