#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "app/options.hpp"
#include "app/service.hpp"
#include "app/shutdown.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int usage_error(const std::string& message) {
    std::cerr << "uvra-service: " << message << "\nTry 'uvra-service --help' for more information.\n";
    return kExitUsage;
}

std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace uvra::app;

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParseResult parsed = parse_options(args);
    if (!parsed.ok()) return usage_error(parsed.error);
    const Options& options = parsed.options;
    if (options.show_help) {
        std::cout << usage();
        return EXIT_SUCCESS;
    }

    ServiceConfig config;
    if (options.data_dir) {
        config.data_dir = *options.data_dir;
    } else if (auto fallback = default_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"))) {
        config.data_dir = *fallback;
    } else {
        return usage_error("no data folder: set HOME or XDG_DATA_HOME, or pass --data-dir");
    }
    if (options.page_dir) {
        std::error_code error;
        if (!std::filesystem::is_directory(*options.page_dir, error)) {
            return usage_error("page folder '" + options.page_dir->string() + "' is not a folder");
        }
        config.page_dir = options.page_dir;
    }

    try {
        // Handlers go in before any thread exists, so no thread can see the
        // default disposition and die on SIGTERM mid-start.
        ShutdownSignal shutdown;
        Service service(config);
        const int port = service.bind(options.host, options.port);

        std::thread runner([&] {
            const bool ok = service.run();
            if (!ok) std::cerr << "uvra-service: the server stopped unexpectedly\n";
            shutdown.notify_server_ended();
        });
        std::cout << "uvra-service listening on http://" << url_host(options.host) << ':' << port << std::endl;

        const ShutdownSignal::Reason reason = shutdown.wait();
        service.stop();
        runner.join();
        return reason == ShutdownSignal::Reason::Signal ? EXIT_SUCCESS : kExitFailure;
    } catch (const std::exception& error) {
        std::cerr << "uvra-service: " << error.what() << '\n';
        return kExitFailure;
    }
}
