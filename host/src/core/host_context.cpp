/*
 * Assembles the host context from the compiled-in settings, permission document and page assets,
 * and runs that assembly on a dedicated thread with a large stack. build_host_context throws when
 * the service address yields no origin or when the asset table lacks /index.html.
 * build_context_on_worker catches whatever the build throws on the worker and carries it back
 * through WorkerJob. After joining, it either returns the built context or ends the process.
 */
#include "core/host_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/content_policy.hpp"
#include "core/origin.hpp"

namespace uvra::core {

HostContext build_host_context() {
    const auto& settings = build_settings();
    auto origin = origin_of(settings.service_base_url);
    if (!origin) {
        throw std::runtime_error("the service address \"" + std::string(settings.service_base_url) +
                                 "\" has no origin");
    }
    HostContext context{
        .settings = &settings,
        .permissions = PermissionSet::from_json(permission_document(), kPageOrigin),
        .assets = &page_assets(),
        .service_origin = *origin,
        .content_policy = content_policy(*origin),
    };
    if (find_asset(*context.assets, "/index.html") == nullptr) {
        throw std::runtime_error("the compiled-in page has no /index.html");
    }
    return context;
}

namespace {

struct WorkerJob {
    // This points at the caller's function, which outlives the job because the caller joins the
    // thread before returning.
    const std::function<HostContext()>* build;
    std::optional<HostContext> result;
    std::string error;
};

void* run_job(void* raw) {
    auto* job = static_cast<WorkerJob*>(raw);
    // An exception may not leave the thread routine, so it is stored as text for the joining
    // thread to report.
    try {
        job->result.emplace((*job->build)());
    } catch (const std::exception& error) {
        job->error = error.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

[[noreturn]] void abort_with(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

HostContext build_context_on_worker(const std::function<HostContext()>& build, ThreadStarter start_thread) {
    WorkerJob job{&build, std::nullopt, {}};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) abort_with("unable to create thread with 8MiB stack");
    pthread_t thread{};
    // If setting the stack size fails, short-circuiting skips start_thread. The attributes are
    // destroyed either way before any abort.
    const bool started = pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                         start_thread(&thread, &attributes, &run_job, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) abort_with("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result) {
        // Line breaks in the message are flattened so the report stays on one line of standard
        // error.
        for (char& c : job.error) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::fprintf(stderr, "failed to build the generated context: %s\n", job.error.c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(*job.result);
}

}  // namespace uvra::core
