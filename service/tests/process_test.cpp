/*
 * Runs the service binary as a real child process to check its command line, start-up line, signal
 * handling, exit statuses and the `user add` subcommand. Child spawns the binary with pipes on its
 * three standard streams and an environment built by environment_with. announced_port parses the
 * first stdout line to learn the port the test then talks to over HTTP. add_user wraps Child for
 * one-shot `user add` runs that get the password on stdin. UserAddOnTerminal runs the same command
 * on a pseudo-terminal so its echo handling can be seen. Each test keeps its data in its own
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/service.hpp"
#include "sse_reader.hpp"
#include "store/database.hpp"
#include "store/user_repository.hpp"
#include "support.hpp"

// Declared so environment_with can copy the test's own environment and UserAddOnTerminal can hand
// it unchanged to posix_spawn.
extern char** environ;

namespace uvra {
namespace {

// The real program, started as a child process with its output captured and
// `input` (then end of file) as its standard input.
class Child {
public:
    // `input` is written whole before the spawn, so it must fit the pipe buffer. The parent keeps
    // only the read ends of stdout and stderr, which therefore reach end of file once the child
    // exits.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& environment,
          std::string_view input = {}) {
        int in[2];
        int out[2];
        int err[2];
        // O_CLOEXEC keeps every original pipe end out of the child; the dup2 copies made by the
        // spawn actions do not carry the flag, so the child holds only its descriptors 0, 1 and 2.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2");
        }
        // Small inputs fit the pipe's buffer, so this never waits for the child.
        if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
            throw std::runtime_error("write to the child's input");
        }
        ::close(in[1]);
        // The write end of stdin was closed just above, so the child reads `input` and then end of
        // file instead of waiting for more.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

        // argv[0] is the binary's own path, followed by the caller's arguments; the char* vectors
        // point into these strings, which outlive the posix_spawn call.
        std::vector<std::string> argv_strings{UVRA_SERVICE_BINARY};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : argv_strings) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // A copy is taken because `environment` is const and envp needs mutable char buffers.
        std::vector<std::string> env_strings = environment;
        std::vector<char*> envp;
        for (auto& entry : env_strings) envp.push_back(entry.data());
        envp.push_back(nullptr);

        // Only the given environment reaches the child, so a variable such as XDG_DATA_HOME is
        // exactly what the test passed.
        const int rc = ::posix_spawn(&pid_, UVRA_SERVICE_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The parent's copies of the child's ends were closed first; otherwise reading out_ or
        // err_ would never see end of file.
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
    }

    // A child not yet reaped through wait_exit is killed and reaped so it cannot outlive a failing
    // test; wait_exit sets pid_ to -1, which skips this.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // Reads stdout up to the first newline (or its end).
    std::string read_stdout_line() {
        // One byte is read at a time so nothing past the newline is consumed; the rest stays in
        // the pipe for rest_of_stdout.
        std::string line;
        char c;
        while (wait_readable(out_) && ::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

    // Waits for the exit and returns the exit status; -1 if killed by a signal.
    int wait_exit() {
        // For example, a child ended by SIGKILL gives -1, and one that exits with status 2 gives
        // 2.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // -1 tells the destructor there is no child left to kill.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Both readers run until end of file, so they return only after the child has closed its
    // output or after 30 seconds without data; the tests call them after wait_exit.
    std::string rest_of_stdout() { return read_all(out_); }
    std::string all_stderr() { return read_all(err_); }
    void signal(int number) { ::kill(pid_, number); }

private:
    // A generous guard so a broken program fails the test instead of hanging it.
    static bool wait_readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        // The limit is 30'000 ms; a timeout or poll error reads as "not readable" and ends the
        // caller's loop.
        return ::poll(&p, 1, 30'000) == 1;
    }

    // Appends 1024-byte chunks until end of file, a read error, or 30 seconds of silence, then
    // returns whatever arrived.
    static std::string read_all(int fd) {
        std::string text;
        char buffer[1024];
        ssize_t n;
        while (wait_readable(fd) && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Copies the current environment, dropping each entry whose name (the text before its first '=')
// matches an override's name, then appends the overrides. For example, {"HOME=/tmp/x"} replaces
// the inherited HOME entry and leaves every other variable in place. An empty list passes the
// environment through unchanged.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
            return o.substr(0, o.find('=')) == name;
        });
        if (!overridden) result.push_back(text);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// Reads the start-up line and returns the port it announces.
int announced_port(Child& child) {
    // The line must match exactly, loopback address included. On a mismatch the failure is
    // recorded together with stderr, and 0 is returned so the caller's ASSERT_GT(port, 0) stops
    // the test.
    const std::string line = child.read_stdout_line();
    std::smatch match;
    static const std::regex pattern(R"(^uvra-service listening on http://127\.0\.0\.1:(\d+)$)");
    if (!std::regex_match(line, match, pattern)) {
        ADD_FAILURE() << "unexpected start-up line: '" << line << "', stderr: " << child.all_stderr();
        return 0;
    }
    return std::stoi(match[1]);
}

// Each command line must be refused up front: status 2, a message prefixed "uvra-service: " on
// stderr and nothing on stdout.
TEST(ServiceProcess, BadCommandLinesExitWithStatusTwoAndAMessage) {
    testing::TempDir dir;
    const std::string data = (dir.path() / "data").string();
    // Besides parse errors, the cases cover a missing page directory, test hooks with a
    // non-loopback host, a zero token lifetime and an unknown `user` subcommand.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--port"},
        {"--port", "70000"},
        {"--port", "four"},
        {"--host", ""},
        {"positional"},
        {"--data-dir", data, "--page-dir", (dir.path() / "missing").string()},
        {"--data-dir", data, "--test-hooks", "--host", "0.0.0.0"},
        {"--data-dir", data, "--access-token-ttl", "0"},
        {"user", "remove", "alice"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        Child child(args, environment_with({}));
        EXPECT_EQ(child.wait_exit(), 2);
        EXPECT_NE(child.all_stderr().find("uvra-service: "), std::string::npos);
        EXPECT_EQ(child.rest_of_stdout(), "");
    }
    // Several cases name `data` as their data directory, so its absence shows that the refusals
    // happen before any folder is made.
    EXPECT_FALSE(std::filesystem::exists(data)) << "nothing is created for a refused command line";
}

TEST(ServiceProcess, HelpListsTheFlagsAndExitsZero) {
    Child child({"--help"}, environment_with({}));
    EXPECT_EQ(child.wait_exit(), 0);
    const std::string usage = child.rest_of_stdout();
    // The usage text must also carry the `user add` synopsis, not only the flags.
    for (const char* flag : {"--host", "--port", "--data-dir", "--page-dir", "--access-token-ttl", "--refresh-token-ttl",
                             "--refresh-rate-limit", "--test-hooks", "--help", "user add <username> --role"}) {
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
    }
}

TEST(ServiceProcess, AnnouncesItsPortServesAndStopsCleanlyOnSigtermAndSigint) {
    // Both signals must lead to the same clean exit with status 0.
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        testing::TempDir dir;
        testing::write_file(dir.path() / "page" / "index.html", "<!doctype html>page");
        Child child({"--port", "0", "--data-dir", (dir.path() / "data").string(), "--page-dir",
                     (dir.path() / "page").string()},
                    environment_with({}));
        // With port 0 the system picks a free port, and the start-up line is the only way to learn
        // which one it is.
        const int port = announced_port(child);
        ASSERT_GT(port, 0);

        httplib::Client client("127.0.0.1", port);
        const auto health = client.Get("/health");
        ASSERT_TRUE(health);
        // A new data directory reports initialized false.
        EXPECT_EQ(health->body, R"({"initialized":false,"status":"ok"})");
        const auto page = client.Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->body, "<!doctype html>page");

        child.signal(signal_number);
        EXPECT_EQ(child.wait_exit(), 0);
        EXPECT_EQ(child.rest_of_stdout(), "") << "exactly one line is printed";
        // The database was closed: SQLite removes the write-ahead log when the
        // last connection closes cleanly.
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "uvra.db"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "uvra.db-wal"));
    }
}

// The server is started with `--heartbeat-interval 20` so two heartbeats arrive quickly after the
// connection's connId event.
TEST(ServiceProcess, BeatsAtTheGivenHeartbeatIntervalAndStopsWithAStreamOpen) {
    testing::TempDir dir;
    Child child({"--port", "0", "--data-dir", (dir.path() / "data").string(), "--test-hooks",
                 "--heartbeat-interval", "20"},
                environment_with({}));
    const int port = announced_port(child);
    ASSERT_GT(port, 0);
    const testing::JsonClient api(port);
    ASSERT_EQ(api.send_json("POST", "/__test/users", {{"username", "alice"}, {"password", "pass-1234"}, {"role", "user"}})
                  .status,
              200);
    const testing::JsonAnswer login = api.login("alice", "pass-1234", "device-1");
    ASSERT_EQ(login.status, 200) << login.body;

    testing::SseReader stream(port, "/events?sessionID=c1&token=" + login.body["accessToken"].get<std::string>());
    ASSERT_EQ(stream.status(), 200);
    for (const char* expected : {"connId", "heartbeat", "heartbeat"}) {
        const auto event = stream.next();
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->name, expected);
    }

    // An open event stream must not keep the process from exiting with status 0, and the client
    // must see the stream end.
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait_exit(), 0);
    stream.drain();
    EXPECT_TRUE(stream.ended());
}

// The first process is killed mid-answer with SIGKILL, so no shutdown code runs; a second,
// in-process service on the same data directory must then settle the cut-off turn.
TEST(ServiceProcess, ATurnCutOffByACrashEndsAsAnInterruptedErrorAtTheNextStart) {
    testing::TempDir dir;
    const std::filesystem::path data = dir.path() / "data";
    std::string id;
    {
        Child child({"--port", "0", "--data-dir", data.string(), "--test-hooks"}, environment_with({}));
        const int port = announced_port(child);
        ASSERT_GT(port, 0);
        const testing::JsonClient api(port);
        // A very long chunk delay keeps the turn stalled after its first output, so the kill lands
        // while it is still running.
        api.send_json("POST", "/__test/agent/pace", {{"chunkDelayMs", 600000}, {"stepDelayMs", 0}});
        api.send_json("POST", "/__test/users", {{"username", "alice"}, {"password", "pass-1234"}, {"role", "user"}});
        const std::string token = api.login("alice", "pass-1234", "device-1").body["accessToken"];
        const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
        id = api.send_json("POST", "/conversations", {{"kind", "ai"}}, bearer).body["id"];
        testing::SseReader stream(port, "/events?sessionID=&token=" + token);
        ASSERT_EQ(api.send_json("POST", "/conversations/" + id + "/chat", {{"text", "不用工具"}}, bearer).status, 200);
        std::optional<testing::SseEvent> event;
        // Events are read until the first part-updated, which shows the answer has stored some
        // output; a closed stream ends the loop with an empty optional.
        do {
            event = stream.next_skipping_heartbeats();
        } while (event && event->name != "part-updated");
        ASSERT_TRUE(event) << "the turn wrote its first words";

        child.signal(SIGKILL);
        EXPECT_EQ(child.wait_exit(), -1);
    }

    // The restarted service must list two messages; the second, the answer, ends with finish
    // "error" and message "interrupted", keeps its one part, and the conversation is back to idle.
    testing::Running<app::Service> restarted(testing::test_config(data));
    const testing::JsonClient api(restarted.port());
    const std::string token = api.login("alice", "pass-1234", "device-1").body["accessToken"];
    const testing::JsonAnswer history = api.send_as(token, "GET", "/conversations/" + id + "/messages?after=");
    ASSERT_EQ(history.status, 200) << history.body;
    ASSERT_EQ(history.body.size(), 2u) << history.body;
    const nlohmann::json& answer = history.body[1]["info"];
    EXPECT_EQ(answer["finish"], "error");
    EXPECT_EQ(answer["error"]["message"], "interrupted");
    EXPECT_EQ(history.body[1]["parts"].size(), 1u) << "what it had written stays";
    EXPECT_EQ(api.send_as(token, "GET", "/conversations/" + id).body["status"], "idle");
}

TEST(ServiceProcess, CreatesTheDefaultDataFolderUnderXdgDataHome) {
    testing::TempDir dir;
    const std::string xdg = (dir.path() / "xdg").string();
    // HOME and XDG_DATA_HOME both point into the temporary directory, and the database is expected
    // at XDG_DATA_HOME/uvra-service/uvra.db.
    Child child({"--port", "0"}, environment_with({"XDG_DATA_HOME=" + xdg, "HOME=" + dir.path().string()}));
    ASSERT_GT(announced_port(child), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "xdg" / "uvra-service" / "uvra.db"));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST(ServiceProcess, ABusyPortFailsWithStatusOne) {
    // A socket bound to loopback port 0 and listening holds a port chosen by the system;
    // getsockname then reads that port back into `address`.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

    testing::TempDir dir;
    // The child is told to use the held port, so it must fail to listen and exit with status 1.
    Child child({"--port", std::to_string(ntohs(address.sin_port)), "--data-dir", (dir.path() / "data").string()},
                environment_with({}));
    EXPECT_EQ(child.wait_exit(), 1);
    EXPECT_NE(child.all_stderr().find("cannot listen"), std::string::npos);
    EXPECT_EQ(child.rest_of_stdout(), "");
    ::close(holder);
}

// `user add` with the password on standard input; returns the exit status.
struct AddResult {
    int status;
    std::string out;
    std::string err;
};

// The caller's arguments go between "user add" and "--data-dir", and `input` is the child's whole
// stdin. The exit is awaited first, then both outputs are read.
AddResult add_user(const std::string& data_dir, const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> command = {"user", "add"};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {"--data-dir", data_dir});
    Child child(command, environment_with({}), input);
    AddResult result;
    result.status = child.wait_exit();
    result.out = child.rest_of_stdout();
    result.err = child.all_stderr();
    return result;
}

TEST(ServiceProcess, UserAddCreatesAnAccountThatSignsInOverHttp) {
    testing::TempDir dir;
    const std::string data = (dir.path() / "data").string();
    // The input holds two lines, and only the first is the password, as the later 401 for
    // "ignored" shows.
    const AddResult added = add_user(data, {"alice", "--role", "admin", "--tenant", "acme"}, "s3cret-pass\nignored\n");
    ASSERT_EQ(added.status, 0) << added.err;
    // Stdout is exactly one 32-digit lowercase hexadecimal id and a newline; that id must match
    // the one the login returns.
    EXPECT_TRUE(std::regex_match(added.out, std::regex("[0-9a-f]{32}\n"))) << added.out;
    // The password must not appear anywhere in stderr.
    EXPECT_EQ(added.err.find("s3cret"), std::string::npos);
    const std::string id = added.out.substr(0, 32);
    // A line end written on another system is not part of the password.
    ASSERT_EQ(add_user(data, {"bob", "--role", "user"}, "bobs-pass\r\n").status, 0);

    Child server({"--port", "0", "--data-dir", data}, environment_with({}));
    const int port = announced_port(server);
    ASSERT_GT(port, 0);
    const testing::JsonClient api(port);
    const testing::JsonAnswer login = api.login("alice", "s3cret-pass", "device-1");
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.body["user"]["id"], id);
    EXPECT_EQ(login.body["user"]["role"], "admin");
    EXPECT_EQ(login.body["user"]["tenantID"], "acme");
    EXPECT_EQ(api.login("alice", "ignored", "device-1").status, 401) << "only the first line counts";
    EXPECT_EQ(api.login("bob", "bobs-pass", "device-1").status, 200);
    // The admin and user accounts alone do not mark the service initialized; adding the
    // super-admin below does.
    EXPECT_FALSE(api.send("GET", "/health").body["initialized"].get<bool>());

    // Accounts are added beside a running service, and hashed at the
    // service's own cost.
    ASSERT_EQ(add_user(data, {"root", "--role", "super-admin"}, "root-pass\n").status, 0);
    EXPECT_TRUE(api.send("GET", "/health").body["initialized"].get<bool>());
    // The test opens the database itself to read the stored hash of root.
    store::Database database(data);
    const auto root = store::UserRepository(database).find_by_username("root");
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(root->password_hash.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << "interactive limits";

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
}

// alice and a super-admin are created first, so the duplicate-name and second-super-admin cases
// have something to clash with.
TEST(ServiceProcess, UserAddRefusesWithAMessageAndANonZeroStatus) {
    testing::TempDir dir;
    const std::string data = (dir.path() / "data").string();
    ASSERT_EQ(add_user(data, {"alice", "--role", "user"}, "pass-1234\n").status, 0);
    ASSERT_EQ(add_user(data, {"root", "--role", "super-admin"}, "pass-1234\n").status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char* mentioned;
    };
    // Status 2 marks a bad command line (unknown or missing role); status 1 marks a refused value,
    // such as a taken name, a second super-admin, a short password, empty stdin or a name with a
    // leading space.
    const std::vector<Case> cases = {
        {{"alice", "--role", "admin"}, "other-pass\n", 1, "用户名已存在"},
        {{"root2", "--role", "super-admin"}, "pass-1234\n", 1, "already initialized"},
        {{"carol", "--role", "owner"}, "pass-1234\n", 2, "owner"},
        {{"carol"}, "pass-1234\n", 2, "--role"},
        {{"carol", "--role", "user"}, "abc\n", 1, "密码太短"},
        {{"carol", "--role", "user"}, "", 1, "standard input"},
        {{" carol", "--role", "user"}, "pass-1234\n", 1, "用户名"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.input);
        const AddResult result = add_user(data, c.args, c.input);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.mentioned), std::string::npos) << result.err;
        // The trailing newline is cut off so the bare password is searched for; empty input is
        // skipped because an empty search string is always found.
        if (!c.input.empty()) {
            EXPECT_EQ(result.err.find(c.input.substr(0, c.input.size() - 1)), std::string::npos) << "no password echoed";
        }
    }
    // No case may have stored carol, including those that failed after reading a password.
    store::Database database(data);
    EXPECT_FALSE(store::UserRepository(database).find_by_username("carol").has_value());
}

// `user add` on a pseudo-terminal, as when a person types the password.
class UserAddOnTerminal {
public:
    // openpty gives a controller and a terminal end. The child gets the terminal end as stdin,
    // stdout and stderr, while the test reads through the controller and inspects the terminal's
    // settings. The command always adds carol with role user and inherits the test's environment.
    explicit UserAddOnTerminal(const std::string& data_dir) {
        if (::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_adddup2(&actions, terminal_, fd);
        }
        // The test runner may have been started with SIGINT ignored (a
        // background job); the program is to see it as a terminal user would.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        // The setting takes effect only together with the POSIX_SPAWN_SETSIGDEF flag on the next
        // line.
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> args = {UVRA_SERVICE_BINARY, "user", "add", "carol", "--role", "user", "--data-dir", data_dir};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, UVRA_SERVICE_BINARY, &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
    }
    ~UserAddOnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(controller_);
        ::close(terminal_);
    }
    // Copies are forbidden because each copy would kill the same process and close the same
    // descriptors in its destructor.
    UserAddOnTerminal(const UserAddOnTerminal&) = delete;
    UserAddOnTerminal& operator=(const UserAddOnTerminal&) = delete;

    // What the program writes to the terminal, up to and including `text`;
    // all of it if `text` never comes.
    std::string read_until(const std::string& text) {
        std::string seen;
        char buffer[256];
        pollfd p{controller_, POLLIN, 0};
        while (seen.find(text) == std::string::npos && ::poll(&p, 1, 30'000) == 1) {
            const ssize_t n = ::read(controller_, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<size_t>(n));
        }
        return seen;
    }

    // The settings are read on the terminal end the test holds open; they are the same settings
    // the child changes on its own stdin.
    bool echoes() const {
        termios settings{};
        if (::tcgetattr(terminal_, &settings) != 0) throw std::runtime_error("tcgetattr");
        return (settings.c_lflag & ECHO) != 0;
    }

    void signal(int number) const { ::kill(pid_, number); }

    // The signal that ended the program, or 0 if it exited.
    int wait_for_signal() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    int controller_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
};

// After the prompt echo must be off. The signal must then end the process itself rather than lead
// to an exit, echo must be back on, and the data directory must not exist.
TEST(ServiceProcess, UserAddInterruptedAtThePasswordPromptTurnsTerminalEchoBackOn) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(::strsignal(signal_number));
        testing::TempDir dir;
        const std::string data = (dir.path() / "data").string();
        UserAddOnTerminal command(data);
        ASSERT_NE(command.read_until("Password: ").find("Password: "), std::string::npos);
        EXPECT_FALSE(command.echoes()) << "the password is typed unseen";

        command.signal(signal_number);
        EXPECT_EQ(command.wait_for_signal(), signal_number) << "the signal still ends the program";
        EXPECT_TRUE(command.echoes());
        EXPECT_FALSE(std::filesystem::exists(data)) << "interrupted before anything was stored";
    }
}

}  // namespace
}  // namespace uvra
