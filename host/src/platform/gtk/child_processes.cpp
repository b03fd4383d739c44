/*
 * Launches child processes through GIO, sends their standard output and standard error to a
 * per-child send callback as JSON text events, queues writes to their standard input, and ends
 * them by process group. Each Child has shared ownership: the map in ChildProcesses holds one
 * reference, and every pending read, write and wait holds a heap-allocated shared_ptr of its own
 * that the finishing callback frees. A Child can therefore outlive its removal from the map until
 * its last callback has run. The close event goes out only after both output streams reach end of
 * file and the wait has reported the exit; maybe_close sends it and then drops the child from the
 * map through forget. end_all kills every group and silences its children before dropping them.
 */
#include "platform/gtk/child_processes.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <deque>

namespace uvra::platform::gtk {

namespace {

// Each asynchronous read asks for at most 64 KiB, so long output reaches the page as several
// stdout or stderr events.
constexpr gsize kReadSize = 64 * 1024;
// Milliseconds that kill waits between SIGTERM and SIGKILL.
constexpr guint kKillGraceMs = 2000;

// Runs in the child between fork and exec: a group of its own, and the end
// of the host ends it even when the host could not say so itself.
void child_setup(gpointer) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// The longest prefix of `bytes` that ends on a whole UTF-8 sequence: a
// character split between two reads waits for its second half.
std::size_t whole_utf8_prefix(const std::string& bytes) {
    // Looks back at most three bytes for the last byte that is not a continuation byte, and
    // compares the length its lead bits announce with the bytes present. Example: for "a\xE2\x82",
    // back 1 is the continuation byte 0x82 and back 2 is 0xE2, which announces 3 bytes; 3 > 2, so
    // end becomes 1 and only "a" is sent. For a complete "\xE2\x82\xAC", length 3 is not more than
    // back 3, so everything is sent. If all three bytes looked at are continuation bytes, the
    // whole string is returned.
    std::size_t end = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) end = bytes.size() - back;
        break;
    }
    return end;
}

}  // namespace

struct ChildProcesses::Child : std::enable_shared_from_this<ChildProcesses::Child> {
    GSubprocess* process = nullptr;
    std::int64_t pid = 0;
    ChildProcesses::Send send;
    // Created with the Child, and cancelled and released in the destructor.
    GCancellable* cancellable = g_cancellable_new();
    std::string pending[2];  // stdout, stderr: bytes of an unfinished character
    // Counts stdout and stderr streams not yet at end of file; the close waits until this reaches
    // zero and exited is set.
    int open_streams = 2;
    bool exited = false;
    bool closed = false;
    // The field that does not apply stays null: code is set for a normal exit, signal for a death
    // by signal.
    nlohmann::json end = {{"code", nullptr}, {"signal", nullptr}};
    std::deque<std::vector<std::uint8_t>> input;
    bool writing = false;
    bool kill_sent = false;
    std::function<void(std::int64_t)> forget;

    ~Child() {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        if (process != nullptr) g_object_unref(process);
    }

    // The whole group: a wrapper's own children go with it, even once the
    // wrapper itself has ended.
    void signal_group(int signal) const {
        if (pid > 0) ::kill(-static_cast<pid_t>(pid), signal);
    }

    // Each read carries a new heap shared_ptr that keeps the Child alive, paired with the stream
    // index; on_read frees both.
    void read(int stream) {
        GInputStream* source = stream == 0 ? g_subprocess_get_stdout_pipe(process) : g_subprocess_get_stderr_pipe(process);
        auto* self = new std::shared_ptr<Child>(shared_from_this());
        auto* context = new std::pair<std::shared_ptr<Child>*, int>(self, stream);
        g_input_stream_read_bytes_async(source, kReadSize, G_PRIORITY_DEFAULT, cancellable, &Child::on_read, context);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        // The context and the reference are adopted first, so they are freed on every return path.
        std::unique_ptr<std::pair<std::shared_ptr<Child>*, int>> context(static_cast<std::pair<std::shared_ptr<Child>*, int>*>(data));
        std::unique_ptr<std::shared_ptr<Child>> holder(context->first);
        auto& child = **holder;
        const int stream = context->second;
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        // A read error is dropped; bytes is then null and size stays 0, so the stream is treated
        // as ended.
        if (error != nullptr) g_error_free(error);
        gsize size = 0;
        const auto* chunk = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
        auto& pending = child.pending[stream];
        const char* name = stream == 0 ? "stdout" : "stderr";
        if (size > 0) {
            pending.append(chunk, size);
            const auto whole = whole_utf8_prefix(pending);
            // whole is 0 when the buffer holds only the start of one character; nothing is sent,
            // and the bytes wait for the next read.
            if (whole > 0) {
                child.deliver({{"event", name}, {"data", pending.substr(0, whole)}});
                pending.erase(0, whole);
            }
            g_bytes_unref(bytes);
            // The next read takes its own reference before this holder is released, so the Child
            // stays alive between reads.
            if (!g_cancellable_is_cancelled(child.cancellable)) child.read(stream);
            return;
        }
        if (bytes != nullptr) g_bytes_unref(bytes);
        // The end of the stream: what is left is sent as it is.
        if (!pending.empty()) child.deliver({{"event", name}, {"data", pending}});
        pending.clear();
        --child.open_streams;
        child.maybe_close();
    }

    static void on_exit(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Child>> holder(static_cast<std::shared_ptr<Child>*>(data));
        auto& child = **holder;
        GError* error = nullptr;
        // A wait error is discarded, and exited is still set so the close can go out.
        g_subprocess_wait_finish(child.process, result, &error);
        if (error != nullptr) g_error_free(error);
        child.exited = true;
        if (g_subprocess_get_if_exited(child.process)) {
            child.end["code"] = g_subprocess_get_exit_status(child.process);
        } else if (g_subprocess_get_if_signaled(child.process)) {
            child.end["signal"] = g_subprocess_get_term_sig(child.process);
        }
        child.maybe_close();
    }

    void deliver(const nlohmann::json& message) {
        if (!closed) send(message);
    }

    void maybe_close() {
        // Both the last stream end and the exit callback call this, in either order; the close
        // goes out on whichever comes last, and closed stops a second one.
        if (closed || !exited || open_streams > 0) return;
        deliver({{"event", "close"}, {"data", end}});
        closed = true;
        // forget removes the child from the map; the holder in the running callback keeps the
        // Child alive until that callback returns.
        if (forget) forget(pid);
    }

    void write_next() {
        // Only one write is in flight at a time, which keeps the chunks in call order; nothing
        // more is written once the child has exited.
        if (writing || input.empty() || exited) return;
        writing = true;
        auto* self = new std::shared_ptr<Child>(shared_from_this());
        // The front chunk stays in the deque until on_written pops it, so its buffer stays valid
        // for the whole asynchronous write.
        auto& bytes = input.front();
        g_output_stream_write_all_async(g_subprocess_get_stdin_pipe(process), bytes.data(), bytes.size(),
                                        G_PRIORITY_DEFAULT, cancellable, &Child::on_written, self);
    }

    static void on_written(GObject* stream, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Child>> holder(static_cast<std::shared_ptr<Child>*>(data));
        auto& child = **holder;
        GError* error = nullptr;
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &error);
        // A failed write is dropped, and the queue moves on to the next chunk.
        if (error != nullptr) g_error_free(error);
        child.writing = false;
        if (!child.input.empty()) child.input.pop_front();
        child.write_next();
    }
};

ChildProcesses::~ChildProcesses() { end_all(); }

std::int64_t ChildProcesses::spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                   Send send, std::string& error) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    // TRUE overwrites a variable of the same name that the launcher took from the host's
    // environment.
    for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    g_subprocess_launcher_set_child_setup(launcher, &child_setup, nullptr, nullptr);
    std::vector<const char*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* failure = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &failure);
    g_object_unref(launcher);
    if (process == nullptr) {
        // On failure the pid returned is 0, and error holds GLib's message or a fallback.
        error = failure != nullptr ? failure->message : "the program did not start";
        if (failure != nullptr) g_error_free(failure);
        return 0;
    }
    auto child = std::make_shared<Child>();
    child->process = process;
    // On Unix the GIO identifier is the pid in decimal; it keys the map and is negated to signal
    // the group.
    child->pid = std::stoll(g_subprocess_get_identifier(process));
    child->send = std::move(send);
    // Captures this; end_all, which the destructor calls, clears it for every child still in the
    // map.
    child->forget = [this](std::int64_t ended) { children_.erase(ended); };
    child->read(0);
    child->read(1);
    // The wait holds its own reference to the Child, freed by on_exit.
    g_subprocess_wait_async(process, child->cancellable, &Child::on_exit, new std::shared_ptr<Child>(child));
    children_[child->pid] = child;
    return child->pid;
}

std::string ChildProcesses::write(std::int64_t pid, std::vector<std::uint8_t> bytes) {
    const auto found = children_.find(pid);
    // An unknown pid or an exited child gets a message; an empty string means the bytes were
    // queued.
    if (found == children_.end() || found->second->exited) return "the child has ended";
    found->second->input.push_back(std::move(bytes));
    found->second->write_next();
    return {};
}

std::string ChildProcesses::kill(std::int64_t pid) {
    const auto found = children_.find(pid);
    if (found == children_.end() || found->second->exited) return "the child has ended";
    auto& child = *found->second;
    // Every call sends SIGTERM again, but only the first one schedules the SIGKILL.
    child.signal_group(SIGTERM);
    if (!child.kill_sent) {
        // The timer gets its own copy of the pid, which the destroy notify deletes after the
        // one-shot callback returns.
        child.kill_sent = true;
        // By the group's id, not the child: what ignores SIGTERM in the group
        // must end even when the child itself is gone by then.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kKillGraceMs,
            [](gpointer data) -> gboolean {
                ::kill(-*static_cast<pid_t*>(data), SIGKILL);
                return G_SOURCE_REMOVE;
            },
            new pid_t(static_cast<pid_t>(pid)), [](gpointer data) { delete static_cast<pid_t*>(data); });
    }
    return {};
}

void ChildProcesses::end_all() {
    // The map is emptied at once. Children whose callbacks still hold references live on, but with
    // closed set and forget cleared they neither send nor touch this object. Unlike kill, there is
    // no grace period.
    auto ending = std::move(children_);
    children_.clear();
    for (auto& [pid, child] : ending) {
        child->signal_group(SIGKILL);
        child->closed = true;  // nobody is listening any more
        child->forget = nullptr;
    }
}

}  // namespace uvra::platform::gtk
