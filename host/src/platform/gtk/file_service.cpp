// The page's file service: paths checked against the operation's scope
// where the kernel would land, then worked on off the main thread, so a
// large file never stalls the window.

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file_access.hpp"
#include "core/file_writer.hpp"
#include "core/local_files.hpp"
#include "platform/gtk/folder_watch.hpp"
#include "platform/main_window.hpp"
#include "core/resources.hpp"
#include "platform/services.hpp"

namespace uvra::platform::gtk {
namespace {

// Runs `work` on GLib's worker pool and `done` back on the main loop.
struct Job {
    std::function<void()> work;
    std::function<void()> done;
};

void run_off_main_thread(std::function<void()> work, std::function<void()> done) {
    auto* job = new Job{std::move(work), std::move(done)};
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            std::unique_ptr<Job> finished(static_cast<Job*>(data));
            finished->done();
        },
        job);
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
        static_cast<Job*>(data)->work();
        g_task_return_boolean(running, TRUE);
    });
    g_object_unref(task);
}

// What one call of a file operation owes the page, computed off the main thread.
struct Answer {
    nlohmann::json value;
    std::vector<std::uint8_t> bytes;
    bool as_bytes = false;
    std::unique_ptr<core::FileWriter> opened;  // fs.open: handed to the page as a resource
    std::string error;
};

// A file the page opened for writing. Its writes and its close run off the
// main thread one after the other, in the order the page made the calls,
// whether or not the page waited for each. Discarded, or dropped unclosed
// (its document is replaced, the host ends), it leaves the old file and no
// temporary.
class OpenFile final : public core::Resource, public std::enable_shared_from_this<OpenFile> {
public:
    explicit OpenFile(std::unique_ptr<core::FileWriter> writer) : writer_(std::move(writer)) {}

    void write(std::vector<std::uint8_t> bytes, core::Reply reply) {
        auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
        enqueue("fs.write", [this, data] { return writer_ ? writer_->write(*data) : "the file is closed"; }, std::move(reply),
                nlohmann::json(data->size()));
    }

    void close(core::Reply reply, bool discard) override {
        if (discard) {
            // The writer's end removes what was written under its temporary name.
            enqueue("resources.close", [this] { writer_.reset(); return std::string(); }, std::move(reply), nullptr);
        } else {
            enqueue("resources.close", [this] { return writer_->commit(); }, std::move(reply), nullptr);
        }
    }

    bool ends_with_document() const override { return true; }

private:
    // The job holds the file alive until it ran, so a close the resource
    // table already let go of still commits.
    void enqueue(const char* operation, std::function<std::string()> work, core::Reply reply, nlohmann::json result) {
        auto pending = std::make_shared<core::Reply>(std::move(reply));
        waiting_.push_back([self = shared_from_this(), operation, work = std::move(work), pending, result] {
            auto error = std::make_shared<std::string>();
            run_off_main_thread([work, error] { *error = work(); },
                                [self, operation, pending, error, result] {
                                    if (error->empty()) {
                                        pending->resolve(result);
                                    } else {
                                        pending->reject(std::string(operation) + " failed: " + *error);
                                    }
                                    self->busy_ = false;
                                    self->start_next();
                                });
        });
        start_next();
    }

    void start_next() {
        if (busy_ || waiting_.empty()) return;
        busy_ = true;
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }

    std::unique_ptr<core::FileWriter> writer_;  // used by one job at a time
    std::deque<std::function<void()>> waiting_;
    bool busy_ = false;
};

nlohmann::json optional_time(const std::optional<std::int64_t>& ms) { return ms ? nlohmann::json(*ms) : nlohmann::json(); }

using Operation = std::function<std::string(const std::string& resolved, Answer&)>;

class FileService final : public Service {
public:
    FileService(core::FileAccess access, std::shared_ptr<core::Resources> resources)
        : access_(std::make_shared<const core::FileAccess>(std::move(access))), resources_(std::move(resources)) {}

    const char* name() const override { return "fs"; }

    void window_created(MainWindow& main_window) override {
        window_ = &main_window;
        // A new document has new channels and handles: the old one's watches
        // tell nobody and its open files can never be closed.
        main_window.on_new_document([this] {
            watches_.clear();
            resources_->end_document();
            ++document_;
        });
        // Nobody is left to tell of changes.
        main_window.on_closing([this] {
            watches_.clear();
            window_ = nullptr;
        });
    }

    void register_commands(core::CommandRouter& router) override {
        using core::ArgType;
        const std::vector<core::ArgSpec> path_only{{"path", ArgType::String}};
        add(router, "fs.exists", path_only, [](const core::Call&) -> Operation {
            return [](const std::string& path, Answer& answer) {
                answer.value = core::path_exists(path);
                return std::string();
            };
        });
        add(router, "fs.stat", path_only, [](const core::Call&) -> Operation {
            return [](const std::string& path, Answer& answer) {
                core::FileInfo info;
                auto error = core::file_info(path, info);
                answer.value = {{"isDirectory", info.is_directory}, {"isFile", info.is_file},
                                {"isSymlink", info.is_symlink}, {"size", info.size},
                                {"mtime", optional_time(info.mtime_ms)}};
                if (!info.version.empty()) answer.value["version"] = info.version;
                return error;
            };
        });
        add(router, "fs.readDir", path_only, [](const core::Call&) -> Operation {
            return [](const std::string& path, Answer& answer) {
                std::vector<core::DirEntry> entries;
                auto error = core::list_directory(path, entries);
                answer.value = nlohmann::json::array();
                for (const auto& entry : entries) {
                    answer.value.push_back({{"name", entry.name}, {"isDirectory", entry.is_directory},
                                            {"isFile", entry.is_file}, {"isSymlink", entry.is_symlink},
                                            {"size", entry.size}, {"mtimeMs", optional_time(entry.mtime_ms)}});
                }
                return error;
            };
        });
        // A part of the file when asked for, so that a large one can be read
        // in slices at once; the page sends the version its stat gave.
        add(router, "fs.readFile",
            {{"path", ArgType::String}, {"offset", ArgType::Integer, false}, {"length", ArgType::Integer, false},
             {"version", ArgType::String, false}},
            [](const core::Call& call) -> Operation {
                core::ReadRange range;
                range.offset = static_cast<std::uint64_t>(std::max<std::int64_t>(0, call.args.value("offset", std::int64_t{0})));
                if (call.args.contains("length")) {
                    range.length = static_cast<std::uint64_t>(std::max<std::int64_t>(0, call.args.at("length").get<std::int64_t>()));
                }
                range.version = call.args.value("version", std::string());
                return [range](const std::string& path, Answer& answer) {
                    answer.as_bytes = true;
                    return core::read_file(path, range, answer.bytes);
                };
            });
        add(router, "fs.writeFile", path_only, [](const core::Call& call) -> Operation {
            // The body lives only while the handler runs.
            auto content = std::make_shared<std::vector<std::uint8_t>>(call.body.begin(), call.body.end());
            return [content](const std::string& path, Answer&) { return core::write_whole_file(path, *content); };
        });
        add(router, "fs.mkdir", {{"path", ArgType::String}, {"recursive", ArgType::Boolean, false}},
            [](const core::Call& call) -> Operation {
                const bool recursive = call.args.value("recursive", false);
                return [recursive](const std::string& path, Answer&) { return core::make_directory(path, recursive); };
            });
        // A link is removed itself, never what it points to.
        add(router, "fs.remove", path_only, [](const core::Call&) -> Operation {
            return [](const std::string& path, Answer&) { return core::remove_entry(path); };
        }, Leaf::AsWritten);
        // Writing only: the page is granted no read of an open file.
        add(router, "fs.open",
            {{"path", ArgType::String}, {"append", ArgType::Boolean, false}, {"createNew", ArgType::Boolean, false}},
            [](const core::Call& call) -> Operation {
                using Mode = core::FileWriter::Mode;
                // A caller that may not close its files (the development
                // origin) writes in place: a temporary would never be renamed.
                const bool commits = call.caller_may("resources.close");
                const Mode mode = call.args.value("append", false)      ? Mode::Append
                                  : call.args.value("createNew", false) ? (commits ? Mode::CreateNew : Mode::CreateNewInPlace)
                                  : commits                             ? Mode::Replace
                                                                        : Mode::Truncate;
                return [mode](const std::string& path, Answer& answer) {
                    std::string error;
                    answer.opened = core::FileWriter::open(path, mode, error);
                    return error;
                };
            });
        router.add("fs.watch",
                   {{"path", ArgType::String}, {"recursive", ArgType::Boolean, false}, {"events", ArgType::Channel}},
                   [this](const core::Call& call, core::Reply& reply) { watch(call, reply); });
        router.add("fs.unwatch", {{"id", ArgType::Integer}}, [this](const core::Call& call, core::Reply& reply) {
            // Stopping twice is no fault: the page's stop function may run from several cleanups.
            watches_.erase(call.args.at("id").get<std::int64_t>());
            reply.resolve();
        });
        router.add("fs.write", {{"rid", ArgType::Integer}}, [this](const core::Call& call, core::Reply& reply) {
            const auto rid = call.args.at("rid").get<std::int64_t>();
            auto file = std::dynamic_pointer_cast<OpenFile>(resources_->find(rid));
            if (!file) {
                reply.reject("fs.write failed: " + std::to_string(rid) + " is not an open file");
                return;
            }
            file->write({call.body.begin(), call.body.end()}, std::move(reply));
        });
    }

private:
    // The folder resolved and its watches set up off the main thread; the
    // changes are read on the main loop and go to the page's channel.
    void watch(const core::Call& call, core::Reply& reply) {
        const auto* scope = call.grant.scope_as<core::PathScope>();
        const auto path = call.args.at("path").get<std::string>();
        const bool recursive = call.args.value("recursive", false);
        const auto channel = *core::CommandRouter::channel_id(call.args.at("events"));
        auto pending = std::make_shared<core::Reply>(std::move(reply));
        auto admits = std::make_shared<FolderWatch::Admits>(
            [access = access_, scope](const std::string& found) { return access->admits(found, scope); });
        struct Outcome {
            std::unique_ptr<FolderWatch::Prepared> prepared;
            std::string error;
        };
        auto outcome = std::make_shared<Outcome>();
        run_off_main_thread(
            [access = access_, scope, path, recursive, admits, outcome] {
                const auto resolved = access->resolve(path, scope);
                if (!resolved) {
                    outcome->error = "fs.watch refused: " + path + " is outside the permitted folders";
                    return;
                }
                std::string error;
                outcome->prepared = FolderWatch::prepare(*resolved, recursive, *admits, error);
                if (!outcome->prepared) outcome->error = "fs.watch failed: " + path + ": " + error;
            },
            [this, pending, admits, outcome, channel, document = document_] {
                if (!outcome->prepared) return pending->reject(outcome->error);
                if (window_ == nullptr) return pending->reject("fs.watch failed: the window is closing");
                if (document != document_) return pending->reject("fs.watch failed: the page was replaced");
                const auto id = next_watch_++;
                watches_[id] = std::make_unique<FolderWatch>(
                    std::move(outcome->prepared), *admits, kQuietPeriod,
                    [this, channel](std::vector<core::ChangeLog::Event> events) {
                        if (window_ == nullptr) return;
                        for (auto& event : events) {
                            window_->deliver(channel, {{"type", event.type}, {"paths", std::move(event.paths)}});
                        }
                    });
                pending->resolve({{"id", id}});
            });
    }

    // Every operation: the path resolved and checked against the call's
    // scope, then the work, both off the main thread.
    enum class Leaf { Followed, AsWritten };

    void add(core::CommandRouter& router, const char* operation, std::vector<core::ArgSpec> args,
             std::function<Operation(const core::Call&)> prepare, Leaf leaf = Leaf::Followed) {
        router.add(operation, std::move(args), [this, operation, prepare, leaf](const core::Call& call, core::Reply& reply) {
            const auto* scope = call.grant.scope_as<core::PathScope>();
            auto path = call.args.at("path").get<std::string>();
            auto work = prepare(call);
            auto pending = std::make_shared<core::Reply>(std::move(reply));
            auto answer = std::make_shared<Answer>();
            // The work holds what it uses: it may still run on a worker
            // while the host shuts down and this service is gone.
            run_off_main_thread(
                [access = access_, scope, path, work, answer, operation, leaf] {
                    const auto resolved = leaf == Leaf::AsWritten ? access->resolve_leaf_as_written(path, scope)
                                                                  : access->resolve(path, scope);
                    if (!resolved) {
                        answer->error = std::string(operation) + " refused: " + path + " is outside the permitted folders";
                        return;
                    }
                    if (auto error = work(*resolved, *answer); !error.empty()) {
                        answer->error = std::string(operation) + " failed: " + path + ": " + error;
                    }
                },
                [this, pending, answer, operation, document = document_] {
                    if (!answer->error.empty()) {
                        pending->reject(answer->error);
                    } else if (answer->opened && document != document_) {
                        // Opened for a page that is gone: nobody could close it.
                        pending->reject(std::string(operation) + " failed: the page was replaced");
                    } else if (answer->opened) {
                        pending->resolve({{"rid", resources_->add(std::make_shared<OpenFile>(std::move(answer->opened)))}});
                    } else if (answer->as_bytes) {
                        pending->resolve_bytes(std::move(answer->bytes));
                    } else {
                        pending->resolve(std::move(answer->value));
                    }
                });
        });
    }

    // A burst is told once the folder has been this quiet.
    static constexpr std::chrono::milliseconds kQuietPeriod{2000};

    const std::shared_ptr<const core::FileAccess> access_;
    const std::shared_ptr<core::Resources> resources_;
    MainWindow* window_ = nullptr;
    // Counts the documents the window has shown: what a call started for
    // one that is gone is not kept.
    std::uint64_t document_ = 0;
    std::int64_t next_watch_ = 1;
    std::map<std::int64_t, std::unique_ptr<FolderWatch>> watches_;
};

}  // namespace
}  // namespace uvra::platform::gtk

namespace uvra::platform {

std::unique_ptr<Service> make_file_service(std::shared_ptr<const core::RunTimeGrants> grants,
                                           std::shared_ptr<core::Resources> resources) {
    const char* home = g_get_home_dir();
    return std::make_unique<gtk::FileService>(core::FileAccess(home ? home : "", std::move(grants)),
                                              std::move(resources));
}

}  // namespace uvra::platform
