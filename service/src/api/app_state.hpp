#pragma once

#include <cstddef>

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// Business state of apps, one JSON object per user, tenant and app id:
// GET /api/app-state/{appId} → {data} ({} when nothing is stored);
// PATCH merges the body's members into the stored object, one level deep (a
// member set to null is stored as null, not removed); PUT replaces the
// object; DELETE removes it. App ids are one percent-decoded path segment,
// so they may contain "/" (marketplace app names do).
void register_app_state_routes(http::Router& router, const ApiContext& api);

// The largest stored object, serialized.
inline constexpr size_t kMaxAppStateBytes = 256 * 1024;
inline constexpr size_t kMaxAppIdBytes = 256;

}  // namespace uvra::api
