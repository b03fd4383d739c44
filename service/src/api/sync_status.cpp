/*
 * Reports how much of the fixed quota the caller's synced folder uses, summing the bytes below it
 * on every request.
 */
#include "api/sync_status.hpp"

#include <cmath>

#include "api/request_auth.hpp"
#include "http/json.hpp"
#include "workspace/roots.hpp"
#include "workspace/usage.hpp"

namespace uvra::api {

namespace {

void status(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const uint64_t usage =
        workspace::bytes_below(workspace::own_folder(api.data_dir, caller.user.id) / workspace::kSyncedFolder);
    // Rounded in tenths of a percent, then divided by 10: 5 GiB of 10 GiB gives 500 / 10 = 50.0.
    // Usage over the quota gives more than 100.
    const double percent = std::round(static_cast<double>(usage) * 1000.0 / static_cast<double>(kSyncQuotaBytes)) / 10.0;
    http::send_json(c.response, 200, {{"usage", usage}, {"quota", kSyncQuotaBytes}, {"usagePercent", percent}});
}

}  // namespace

void register_sync_status_routes(http::Router& router, const ApiContext& api) {
    router.get("/sync/status", [api](http::RequestContext& c) { status(api, c); });
}

}  // namespace uvra::api
