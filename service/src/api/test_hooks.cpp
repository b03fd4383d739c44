/*
 * Implements the test-only routes: reading and resetting counters, expiring access tokens,
 * creating accounts, and publishing to, listing and dropping event streams. Request bodies are
 * parsed here into calls on the auth service and the event hub. The emit route and the stream
 * listing both resolve their user through addressee, from an id or a user name. Account creation
 * is wrapped so auth refusals keep their usual HTTP status.
 */
#include "api/test_hooks.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "api/request_auth.hpp"
#include "api/user_record.hpp"
#include "events/frame.hpp"
#include "http/error.hpp"
#include "http/json.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

// Far beyond any balance a test needs, and well inside what cents in 64 bits hold.
constexpr double kMaxBalanceYuan = 1e12;

// Absent or null leaves the balance unset. A number is yuan turned into cents, so 1.25 gives 125.
// Non-finite values and magnitudes above 1e12 are 400.
std::optional<int64_t> balance_cents(const json& body) {
    const auto found = body.find("balance");
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_number()) throw http::HttpError(400, "field 'balance' must be a number");
    const double yuan = found->get<double>();
    if (!std::isfinite(yuan) || std::fabs(yuan) > kMaxBalanceYuan) throw http::HttpError(400, "field 'balance' is out of range");
    // llround rounds to the nearest cent, halves away from zero.
    return std::llround(yuan * 100.0);
}

auth::NewAccount new_account(const json& body) {
    auth::NewAccount account;
    account.username = http::string_member(body, "username");
    account.password = http::string_member(body, "password");
    // The role text must be one role_from_string knows, else 400; tenantID and tenantName may be
    // absent.
    const auto role = store::role_from_string(http::string_member(body, "role"));
    if (!role) throw http::HttpError(400, "field 'role' must be \"user\", \"admin\" or \"super-admin\"");
    account.role = *role;
    account.tenant_id = http::optional_string_member(body, "tenantID");
    account.tenant_name = http::optional_string_member(body, "tenantName");
    account.balance_cents = balance_cents(body);
    return account;
}

// The user named by `userId` or, failing that, `username`.
std::string addressee(const ApiContext& api, const json& body) {
    store::UserRepository users(api.database);
    std::optional<store::User> user;
    // userId wins when both are given; username is consulted only without it.
    if (const auto id = http::optional_string_member(body, "userId")) {
        user = users.find_by_id(*id);
    } else if (const auto username = http::optional_string_member(body, "username")) {
        user = users.find_by_username(*username);
    } else {
        throw http::HttpError(400, "field 'userId' or 'username' is required");
    }
    if (!user) throw http::HttpError(404, "no such user");
    return user->id;
}

// Returns how many streams the event was queued on, as the publish call counts them.
size_t emit(const ApiContext& api, const json& body) {
    const std::string user_id = addressee(api, body);
    const std::string name = http::string_member(body, "event");
    if (!events::is_valid_event_name(name)) throw http::HttpError(400, "field 'event' is not a valid event name");
    const auto data = body.find("data");
    // Absent or null data becomes {}; an array or a scalar is a 400.
    const json payload = data == body.end() || data->is_null() ? json::object() : *data;
    if (!payload.is_object()) throw http::HttpError(400, "field 'data' must be an object");
    // With deviceId only that device's stream of the user gets the event; without it, the user's
    // streams do.
    if (const auto device = http::optional_string_member(body, "deviceId")) {
        return api.events.publish_to_device(user_id, *device, name, payload);
    }
    return api.events.publish_to_user(user_id, name, payload);
}

}  // namespace

void register_test_hook_routes(http::Router& router, const ApiContext& api) {
    // api.counters is always set here, since make_router creates it exactly when test hooks are
    // on.
    router.get("/__test/counters",
               [api](http::RequestContext& c) { http::send_json(c.response, 200, api.counters->snapshot()); });

    router.post("/__test/reset-counters", [api](http::RequestContext& c) {
        api.counters->reset();
        http::send_json(c.response, 200, {{"ok", true}});
    });

    router.post("/__test/expire-access-tokens", [api](http::RequestContext& c) {
        api.auth.sessions().expire_access_tokens();
        http::send_json(c.response, 200, {{"ok", true}});
    });

    // Wrapped so an AuthError from account creation, such as a taken user name, answers its mapped
    // status (409 for that one).
    router.post("/__test/users", answering_auth_errors([api](http::RequestContext& c) {
        const store::User user = api.auth.accounts().create(new_account(http::parse_json_body(c.request)));
        http::send_json(c.response, 200, {{"user", user_record(api.database, user)}});
    }));

    router.post("/__test/events/emit", [api](http::RequestContext& c) {
        const size_t delivered = emit(api, http::parse_json_body(c.request));
        http::send_json(c.response, 200, {{"ok", true}, {"delivered", delivered}});
    });

    // The streams one user holds, as the service sees them: what the desktop
    // tests check after a sign-in and a logout.
    router.get("/__test/events/streams", [api](http::RequestContext& c) {
        // Reuses addressee with the username query parameter, so an unknown name answers 404.
        const std::string user_id = addressee(api, {{"username", c.request.get_param_value("username")}});
        json streams = json::array();
        for (const events::StreamOwner& owner : api.events.streams_of(user_id)) {
            streams.push_back({
                {"kind", owner.kind == events::StreamKind::Bridge ? "bridge" : "session"},
                {"deviceId", owner.device_id},
                {"sessionID", owner.conversation_id},
                {"platform", owner.platform},
            });
        }
        http::send_json(c.response, 200, {{"streams", streams}});
    });

    router.post("/__test/events/drop-all", [api](http::RequestContext& c) {
        const size_t dropped = api.events.drop_all();
        http::send_json(c.response, 200, {{"ok", true}, {"dropped", dropped}});
    });
}

}  // namespace uvra::api
