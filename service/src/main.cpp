/*
 * Entry point of the service binary. "user add" creates an account in the data folder, with a
 * password read from standard input, and prints the new id; any other arguments start the HTTP
 * service. serve turns the parsed options into a ServiceConfig, binds, runs the server on its own
 * thread and blocks the main thread on a ShutdownSignal until a signal arrives or the server ends,
 * then stops and joins it. Exit codes are 0 for success, 1 for runtime failure and 2 for bad
 * usage.
 */
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "app/options.hpp"
#include "app/service.hpp"
#include "app/shutdown.hpp"
#include "app/user_command.hpp"
#include "auth/accounts.hpp"
#include "auth/auth_error.hpp"
#include "auth/password.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int usage_error(const std::string& message) {
    std::cerr << "uvra-service: " << message << "\nTry 'uvra-service --help' for more information.\n";
    return kExitUsage;
}

// IPv6 literals contain colons, so they are bracketed for the printed URL: "::1" becomes "[::1]";
// names and IPv4 addresses pass unchanged.
std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// An explicit --data-dir wins; otherwise default_data_dir works from the two variables, either of
// which may be null when unset. An empty result is reported to the user as kNoDataDir.
std::optional<std::filesystem::path> data_dir_or_default(const std::optional<std::filesystem::path>& given) {
    if (given) return given;
    return uvra::app::default_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

constexpr const char* kNoDataDir = "no data folder: set HOME or XDG_DATA_HOME, or pass --data-dir";

int add_user(std::span<const std::string_view> args) {
    using namespace uvra;
    const app::UserAddParse parsed = app::parse_user_add(args);
    // Parse errors exit with 2 before the password is read or any file is touched.
    if (!parsed.ok()) return usage_error(parsed.error);
    if (parsed.options.show_help) {
        std::cout << app::usage();
        return EXIT_SUCCESS;
    }
    const auto data_dir = data_dir_or_default(parsed.options.data_dir);
    if (!data_dir) return usage_error(kNoDataDir);
    const auto password = app::read_password(std::cin, std::cerr);
    // A missing password exits with 1, not 2: the command line itself was valid.
    if (!password) {
        std::cerr << "uvra-service: no password: give it as the first line of standard input\n";
        return kExitFailure;
    }
    try {
        // The folder is created on first use; any exception from here on, from the filesystem, the
        // database or account creation, is printed and exits with 1.
        std::filesystem::create_directories(*data_dir);
        store::Database database(*data_dir);
        const auth::PasswordHasher hasher(auth::PasswordCost::interactive());
        const auth::SystemClock clock;
        auth::Accounts accounts(database, hasher, clock);
        const store::User user =
            accounts.create({parsed.options.username, *password, parsed.options.role, parsed.options.tenant_id,
                             std::nullopt, std::nullopt});
        // Only the new user's id goes to standard output; every message goes to standard error.
        std::cout << user.id << std::endl;
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "uvra-service: " << error.what() << '\n';
        return kExitFailure;
    }
}

int serve(std::span<const std::string_view> args) {
    using namespace uvra::app;
    const ParseResult parsed = parse_options(args);
    if (!parsed.ok()) return usage_error(parsed.error);
    const Options& options = parsed.options;
    if (options.show_help) {
        std::cout << usage();
        return EXIT_SUCCESS;
    }

    ServiceConfig config;
    if (auto data_dir = data_dir_or_default(options.data_dir)) {
        config.data_dir = *data_dir;
    } else {
        return usage_error(kNoDataDir);
    }
    // The page folder is checked up front, so a wrong path exits with 2 as a usage error; the
    // error_code form keeps is_directory from throwing.
    if (options.page_dir) {
        std::error_code error;
        if (!std::filesystem::is_directory(*options.page_dir, error)) {
            return usage_error("page folder '" + options.page_dir->string() + "' is not a folder");
        }
        config.page_dir = options.page_dir;
    }
    // Only options that were given replace the ServiceConfig defaults.
    if (options.access_token_ttl) config.auth.access_token_ttl = *options.access_token_ttl;
    if (options.refresh_token_ttl) config.auth.refresh_token_ttl = *options.refresh_token_ttl;
    if (options.refresh_rate_limit) config.auth.refreshes_per_device.limit = static_cast<size_t>(*options.refresh_rate_limit);
    if (options.heartbeat_interval) config.events.heartbeat_interval = *options.heartbeat_interval;
    if (options.max_streams) config.events.max_streams = *options.max_streams;
    config.test_hooks = options.test_hooks;

    try {
        // Handlers go in before any thread exists, so no thread can see the
        // default disposition and die on SIGTERM mid-start.
        ShutdownSignal shutdown;
        Service service(config);
        // The port printed below is the one bind returns, not the option as given.
        const int port = service.bind(options.host, options.port);
        if (options.test_hooks) std::cerr << "uvra-service: test hooks are enabled (/__test/)\n";

        // run blocks until the server ends. Notifying afterwards wakes wait() even when no signal
        // came, so a server that stops on its own still ends the process.
        std::thread runner([&] {
            const bool ok = service.run();
            if (!ok) std::cerr << "uvra-service: the server stopped unexpectedly\n";
            shutdown.notify_server_ended();
        });
        std::cout << "uvra-service listening on http://" << url_host(options.host) << ':' << port << std::endl;

        const ShutdownSignal::Reason reason = shutdown.wait();
        // stop is called whichever reason woke wait(). The join must come before `service` and
        // `shutdown` leave scope, because the runner holds references to both.
        service.stop();
        runner.join();
        // Only a signal counts as a clean end; a server that ended by itself exits with 1.
        return reason == ShutdownSignal::Reason::Signal ? EXIT_SUCCESS : kExitFailure;
    } catch (const std::exception& error) {
        std::cerr << "uvra-service: " << error.what() << '\n';
        return kExitFailure;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is skipped. "user" must be the first argument and "add" the second; anything after
    // them goes to parse_user_add.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "user") {
        if (args.size() < 2 || args[1] != "add") return usage_error("unknown user command; expected 'user add'");
        return add_user(std::span(args).subspan(2));
    }
    // Everything else, no arguments included, starts the service.
    return serve(args);
}
