/*
 * Formats users for clients and renders millisecond timestamps as ISO 8601 UTC. Balance and token
 * usage come from the tenant when the user has one.
 */
#include "api/user_record.hpp"

#include <cstdio>
#include <ctime>

#include "store/tenant_repository.hpp"

namespace uvra::api {

std::string iso_time(int64_t ms_since_epoch) {
    // Floor division, so times before the epoch still get a valid millisecond part.
    int64_t seconds = ms_since_epoch / 1000;
    // For -1 ms, seconds 0 and millis -1 become -1 and 999, giving 1969-12-31T23:59:59.999Z.
    int64_t millis = ms_since_epoch % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

nlohmann::json user_record(store::Database& database, const store::User& user) {
    int64_t balance_cents = user.balance_cents;
    int64_t input_tokens = user.input_tokens;
    int64_t output_tokens = user.output_tokens;
    // A tenant id whose tenant is not found falls back to the user's own balance and usage.
    if (user.tenant_id) {
        if (const auto tenant = store::TenantRepository(database).find_by_id(*user.tenant_id)) {
            balance_cents = tenant->balance_cents;
            input_tokens = tenant->input_tokens;
            output_tokens = tenant->output_tokens;
        }
    }
    // balance is cents over 100 as a double, so 125 gives 1.25.
    nlohmann::json record = {
        {"id", user.id},
        {"username", user.username},
        {"role", store::to_string(user.role)},
        {"createdAt", iso_time(user.created_at_ms)},
        {"balance", static_cast<double>(balance_cents) / 100.0},
        {"usage", {{"inputTokens", input_tokens}, {"outputTokens", output_tokens}}},
    };
    // For a user without a tenant, tenantID is left out entirely rather than sent as null.
    if (user.tenant_id) record["tenantID"] = *user.tenant_id;
    return record;
}

}  // namespace uvra::api
