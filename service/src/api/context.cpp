/*
 * Resets and reads the per-route counters with relaxed atomics; snapshot loads each counter on its
 * own, so the five numbers need not come from a single instant.
 */
#include "api/context.hpp"

namespace uvra::api {

void RouteCounters::reset() {
    for (auto& count : counts_) count.store(0, std::memory_order_relaxed);
}

nlohmann::json RouteCounters::snapshot() const {
    // Indexes by the enum's order, which matches the five slots of counts_.
    const auto read = [this](Route route) { return counts_[static_cast<size_t>(route)].load(std::memory_order_relaxed); };
    return {{"setup", read(Route::Setup)},
            {"login", read(Route::Login)},
            {"refresh", read(Route::Refresh)},
            {"logout", read(Route::Logout)},
            {"me", read(Route::Me)}};
}

}  // namespace uvra::api
