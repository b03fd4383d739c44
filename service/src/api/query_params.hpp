#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>

namespace uvra::api {

// The query parameter `name` as a whole number; nothing when it is absent
// or empty; HttpError 400 naming it when it is anything else.
std::optional<int64_t> integer_param(const httplib::Request& request, const char* name);

// A page size: `fallback` when absent, else clamped to 1 … `max`.
int limit_param(const httplib::Request& request, int fallback, int max);

}  // namespace uvra::api
