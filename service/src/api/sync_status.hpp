#pragma once

#include <cstdint>

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// The room every user has below their synced folder: 10 GiB.
inline constexpr uint64_t kSyncQuotaBytes = uint64_t{10} << 30;

// GET /sync/status → {usage, quota, usagePercent}: the bytes below the
// caller's synced folder, kSyncQuotaBytes, and the share in percent with one
// decimal.
void register_sync_status_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api
