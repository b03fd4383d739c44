#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "store/database.hpp"
#include "store/user_repository.hpp"

namespace uvra::api {

// The user as clients read it: {id, username, role, tenantID (absent without
// tenant), createdAt, balance (yuan), usage: {inputTokens, outputTokens}}.
// Balance and usage are the tenant's for a member, the user's own otherwise.
nlohmann::json user_record(store::Database& database, const store::User& user);

// An ISO 8601 UTC time with milliseconds ("2024-05-01T08:30:00.000Z").
std::string iso_time(int64_t ms_since_epoch);

}  // namespace uvra::api
