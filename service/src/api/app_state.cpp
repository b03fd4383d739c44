/*
 * Stores one JSON object per app for each caller, keyed by user, tenant and app id. GET reads the
 * object, PATCH merges top-level keys into it, PUT replaces it, and DELETE removes it. PATCH and
 * PUT go through update, which reads, changes and writes within one transaction under the database
 * lock. The size cap kMaxAppStateBytes is enforced twice: on the raw body before parsing, and on
 * the serialized result before saving.
 */
#include "api/app_state.hpp"

#include <algorithm>
#include <functional>

#include "api/request_auth.hpp"
#include "auth/rules.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "store/app_state_repository.hpp"
#include "store/sqlite.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

const char* const kTooLarge = "应用状态过大（上限 256 KiB）";

// The app id must be at most kMaxAppIdBytes bytes of valid UTF-8, without control bytes (below
// 0x20, or 0x7f). A user without a tenant uses their own id as the tenant.
store::AppStateKey key_of(const ApiContext& api, const http::RequestContext& context) {
    const Caller caller = require_caller(api, context.request);
    const std::string& app_id = context.params.get("appId");
    const bool valid = app_id.size() <= kMaxAppIdBytes && auth::is_valid_utf8(app_id) &&
                       std::none_of(app_id.begin(), app_id.end(), [](char c) {
                           const auto byte = static_cast<unsigned char>(c);
                           return byte < 0x20 || byte == 0x7f;
                       });
    if (!valid) throw http::HttpError(400, "invalid app id");
    return {caller.user.id, caller.user.tenant_id.value_or(caller.user.id), app_id};
}

// The request's object, refused before parsing when it alone is over the cap.
json body_object(const httplib::Request& request) {
    if (request.body.size() > kMaxAppStateBytes) throw http::HttpError(413, kTooLarge);
    return http::parse_json_body(request);
}

json read_object(store::AppStateRepository& states, const store::AppStateKey& key) {
    const auto text = states.find(key);
    // A missing row reads as an empty object. Text that fails to parse comes back as a discarded
    // value, which is not an object, so it also reads as empty.
    if (!text) return json::object();
    // Only objects are ever written; anything else means the row was edited
    // by hand, and an empty state is the safe reading.
    json stored = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    return stored.is_object() ? stored : json::object();
}

void write_object(store::AppStateRepository& states, const store::AppStateKey& key, const json& object,
                  int64_t now_ms) {
    const std::string text = object.dump();
    // The merged result is checked as well, because a small patch can grow the stored object past
    // the cap. Throwing here leaves the transaction uncommitted, so nothing changes.
    if (text.size() > kMaxAppStateBytes) throw http::HttpError(413, kTooLarge);
    states.save(key, text, now_ms);
}

// Reads, changes and writes the object as one transaction, so that two
// PATCHes of different keys at once both land.
json update(const ApiContext& api, const store::AppStateKey& key, const std::function<void(json&)>& change) {
    const int64_t now = api.auth.clock().now().count();
    auto db = api.database.access();
    store::Transaction transaction(db.connection());
    store::AppStateRepository states(db.connection());
    json object = read_object(states, key);
    change(object);
    write_object(states, key, object, now);
    transaction.commit();
    return object;
}

}  // namespace

void register_app_state_routes(http::Router& router, const ApiContext& api) {
    constexpr const char* kPath = "/api/app-state/:appId";

    router.get(kPath, [api](http::RequestContext& c) {
        const store::AppStateKey key = key_of(api, c);
        // A read needs no transaction, and its repository works on the database directly.
        store::AppStateRepository states(api.database);
        http::send_json(c.response, 200, {{"data", read_object(states, key)}});
    });

    router.patch(kPath, [api](http::RequestContext& c) {
        const store::AppStateKey key = key_of(api, c);
        const json patch = body_object(c.request);
        const json merged = update(api, key, [&patch](json& object) {
            // The merge is shallow: a key's value is replaced whole, nested objects are not
            // merged, and a null value is stored as null rather than deleting the key.
            for (const auto& [name, value] : patch.items()) object[name] = value;
        });
        http::send_json(c.response, 200, {{"ok", true}, {"data", merged}});
    });

    router.put(kPath, [api](http::RequestContext& c) {
        const store::AppStateKey key = key_of(api, c);
        const json replacement = body_object(c.request);
        const json stored = update(api, key, [&replacement](json& object) { object = replacement; });
        http::send_json(c.response, 200, {{"ok", true}, {"data", stored}});
    });

    router.del(kPath, [api](http::RequestContext& c) {
        const store::AppStateKey key = key_of(api, c);
        // Deleting removes the stored object, so a later GET reads it as an empty object again.
        store::AppStateRepository(api.database).remove(key);
        http::send_json(c.response, 200, {{"ok", true}});
    });
}

}  // namespace uvra::api
