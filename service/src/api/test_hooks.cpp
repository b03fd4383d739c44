#include "api/test_hooks.hpp"

#include <cmath>

#include "api/request_auth.hpp"
#include "api/user_record.hpp"
#include "http/error.hpp"
#include "http/json.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

// Far beyond any balance a test needs, and well inside what cents in 64 bits hold.
constexpr double kMaxBalanceYuan = 1e12;

std::optional<int64_t> balance_cents(const json& body) {
    const auto found = body.find("balance");
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_number()) throw http::HttpError(400, "field 'balance' must be a number");
    const double yuan = found->get<double>();
    if (!std::isfinite(yuan) || std::fabs(yuan) > kMaxBalanceYuan) throw http::HttpError(400, "field 'balance' is out of range");
    return std::llround(yuan * 100.0);
}

auth::NewAccount new_account(const json& body) {
    auth::NewAccount account;
    account.username = http::string_member(body, "username");
    account.password = http::string_member(body, "password");
    const auto role = store::role_from_string(http::string_member(body, "role"));
    if (!role) throw http::HttpError(400, "field 'role' must be \"user\", \"admin\" or \"super-admin\"");
    account.role = *role;
    account.tenant_id = http::optional_string_member(body, "tenantID");
    account.tenant_name = http::optional_string_member(body, "tenantName");
    account.balance_cents = balance_cents(body);
    return account;
}

}  // namespace

void register_test_hook_routes(http::Router& router, const ApiContext& api) {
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

    router.post("/__test/users", answering_auth_errors([api](http::RequestContext& c) {
        const store::User user = api.auth.accounts().create(new_account(http::parse_json_body(c.request)));
        http::send_json(c.response, 200, {{"user", user_record(api.database, user)}});
    }));
}

}  // namespace uvra::api
