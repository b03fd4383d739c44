/*
 * Registers the sign-in routes. Handlers parse JSON bodies into credentials or tokens, pass them
 * to the auth service and shape its results as JSON. Every route except the password change goes
 * through `route`, which counts the hit when counters exist and then relies on
 * answering_auth_errors for refusals. The password route is wrapped only in answering_auth_errors,
 * so it is never counted.
 */
#include "api/auth.hpp"

#include "api/request_auth.hpp"
#include "api/user_record.hpp"
#include "auth/rules.hpp"
#include "http/address.hpp"
#include "http/error.hpp"
#include "http/json.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;
using Route = RouteCounters::Route;

// Setup, sign-in and refresh name the device twice, in the X-Device-ID
// header and as `deviceId` in the body; both must agree.
std::string device_id_of(const httplib::Request& request, const json& body) {
    // The checks run in a fixed order: body value first, then header presence, then equality. For
    // example, body "abc" with header "abd" passes the first two checks and fails with the
    // mismatch message.
    std::string device_id = http::string_member(body, "deviceId");
    if (!auth::is_valid_device_id(device_id)) {
        throw http::HttpError(400, "deviceId must be 1 to 128 visible ASCII characters");
    }
    if (!request.has_header("X-Device-ID")) throw http::HttpError(400, "missing header X-Device-ID");
    if (request.get_header_value("X-Device-ID") != device_id) {
        throw http::HttpError(400, "header X-Device-ID does not match deviceId");
    }
    return device_id;
}

// Username, password and device id all come from one parsed body; the device id is also checked
// against the header.
auth::Credentials credentials_of(const httplib::Request& request) {
    const json body = http::parse_json_body(request);
    auth::Credentials credentials;
    credentials.username = http::string_member(body, "username");
    credentials.password = http::string_member(body, "password");
    credentials.device_id = device_id_of(request, body);
    return credentials;
}

// The sign-in throttle's client address: nothing for a loopback peer, whose
// address every program on the machine shares (see
// auth::SignInThrottleSettings).
std::optional<std::string> throttled_address(const httplib::Request& request) {
    // Loopback peers get nothing, so setup and local tools on the same machine do not share one
    // throttle bucket.
    if (http::is_loopback_address(request.remote_addr)) return std::nullopt;
    return request.remote_addr;
}

// The user record is read again from the database rather than built from the sign-in result alone.
json signed_in_answer(store::Database& database, const auth::SignIn& signed_in) {
    return {{"user", user_record(database, signed_in.user)},
            {"accessToken", signed_in.tokens.access_token},
            {"refreshToken", signed_in.tokens.refresh_token}};
}

const json kOk = {{"ok", true}};

}  // namespace

void register_auth_routes(http::Router& router, const ApiContext& api) {
    // Every sign-in route answers AuthError refusals and, with test hooks,
    // counts the requests it receives whatever their outcome.
    const auto route = [&api](Route counted, http::Handler handler) {
        // The counters are captured as a shared pointer and checked on every request, since the
        // pointer is null without test hooks. The hit is counted before the handler runs, so
        // refused and failing requests are counted too.
        return answering_auth_errors([counters = api.counters, counted, handler = std::move(handler)](
                                         http::RequestContext& context) {
            if (counters) counters->hit(counted);
            handler(context);
        });
    };

    router.post("/auth/setup", route(Route::Setup, [api](http::RequestContext& c) {
        const auth::SignIn signed_in = api.auth.setup(credentials_of(c.request));
        http::send_json(c.response, 200, signed_in_answer(api.database, signed_in));
    }));

    router.post("/auth/login", route(Route::Login, [api](http::RequestContext& c) {
        // Only login passes the throttled address; setup passes none.
        const auth::SignIn signed_in = api.auth.login(credentials_of(c.request), throttled_address(c.request));
        http::send_json(c.response, 200, signed_in_answer(api.database, signed_in));
    }));

    router.post("/auth/refresh", route(Route::Refresh, [api](http::RequestContext& c) {
        const json body = http::parse_json_body(c.request);
        const std::string refresh_token = http::string_member(body, "refreshToken");
        const auth::TokenPair tokens =
            api.auth.refresh(refresh_token, device_id_of(c.request, body), c.request.remote_addr);
        http::send_json(c.response, 200, {{"accessToken", tokens.access_token}, {"refreshToken", tokens.refresh_token}});
    }));

    // Answers the same whether or not the token meant anything.
    router.post("/auth/logout", route(Route::Logout, [api](http::RequestContext& c) {
        const json body = http::parse_json_body(c.request);
        // The outcome is not inspected, which is why every logout answers kOk.
        api.auth.logout(http::string_member(body, "refreshToken"));
        http::send_json(c.response, 200, kOk);
    }));

    router.get("/auth/me", route(Route::Me, [api](http::RequestContext& c) {
        const Caller caller = require_caller(api, c.request);
        http::send_json(c.response, 200, {{"user", user_record(api.database, caller.user)}});
    }));

    router.put("/auth/password", answering_auth_errors([api](http::RequestContext& c) {
        const Caller caller = require_caller(api, c.request);
        const json body = http::parse_json_body(c.request);
        const std::string old_password = http::string_member(body, "oldPassword");
        const std::string new_password = http::string_member(body, "newPassword");
        // The identity is passed rather than the user, so the auth service decides which
        // credentials the check applies to.
        api.auth.change_password(caller.identity, old_password, new_password);
        http::send_json(c.response, 200, kOk);
    }));
}

}  // namespace uvra::api
