/*
 * Serves people search and the friend links between two users. Search queries the people
 * repository under a scope built from the caller. Each of the three link routes authenticates the
 * caller, loads the peer and changes the stored link inside one transaction. Only after that
 * transaction commits does it publish an event to the other user. A request creates a pending
 * link, only the side that did not send it can accept it, and either side can remove a link in any
 * state.
 */
#include "api/people.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "api/query_params.hpp"
#include "api/request_auth.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "store/people_repository.hpp"
#include "store/sqlite.hpp"
#include "store/user_repository.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

// Used when the request has no limit parameter; a given limit is clamped by limit_param to 1 …
// kMaxSearchResults.
constexpr int kDefaultSearchResults = 10;

// peer_name is whatever name the caller passes: the other user's name in the link list, the
// sender's display name in events.
json link_record(const store::FriendLink& link, const std::string& peer_name) {
    return {{"user_a", link.user_a},
            {"user_b", link.user_b},
            {"status", link.status},
            {"requested_by", link.requested_by},
            {"updated_at", link.updated_at_ms},
            {"peerName", peer_name}};
}

// Tells `to` that `from` changed their link. The page acts only on events
// whose `toUserID` is its own user, and names `fromUserName` in its banner.
void announce(const ApiContext& api, std::string_view event, const store::FriendLink& link, const store::User& from,
              const store::User& to) {
    // For the addressee the peer is `from`, so peerName and fromUserName both carry the sender's
    // display name.
    json data = link_record(link, from.display_name);
    data["toUserID"] = to.id;
    data["fromUserName"] = from.display_name;
    api.events.publish_to_user(to.id, event, data);
}

// Turns an unknown peer id into 404 before any link is read or written.
store::User existing_peer(const ApiContext& api, const std::string& peer_id) {
    auto peer = store::UserRepository(api.database).find_by_id(peer_id);
    if (!peer) throw http::HttpError(404, "用户不存在");
    return *peer;
}

json search(const ApiContext& api, const httplib::Request& request) {
    const Caller caller = require_caller(api, request);
    const std::string query = request.get_param_value("q");
    json results = json::array();
    // An absent or empty q answers an empty array without touching the database.
    if (query.empty()) return results;
    const int limit = limit_param(request, kDefaultSearchResults, kMaxSearchResults);
    // Names within one's own tenant may be browsed; people elsewhere are
    // found only by whoever already knows their user name or id.
    store::SearchScope scope;
    scope.caller_id = caller.user.id;
    // Only a super admin searches every tenant; anyone else passes their own tenant, which is
    // unset for a user without one.
    scope.everyone = caller.user.role == store::Role::SuperAdmin;
    scope.tenant_id = caller.user.tenant_id;
    for (const store::Person& person : store::PeopleRepository(api.database).search(query, scope, limit)) {
        // A caller without a tenant shares none, so every result is marked external; so is any
        // person whose tenant differs or is unset.
        const bool same_tenant = caller.user.tenant_id && caller.user.tenant_id == person.tenant_id;
        results.push_back({{"userID", person.id},
                           {"displayName", person.display_name},
                           {"isExternal", same_tenant ? 0 : 1},
                           {"tenantName", person.tenant_name}});
    }
    return results;
}

// A self-request is refused before the peer is looked up, and the event goes out only after the
// insert commits.
void request_link(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string peer_id = http::string_member(http::parse_json_body(c.request), "toUserID");
    if (peer_id == caller.user.id) throw http::HttpError(400, "不能添加自己为好友");
    const store::User peer = existing_peer(api, peer_id);

    // requested_by records who asked; accept_link uses it to let only the other side accept.
    store::FriendLink link = store::ordered_link(caller.user.id, peer.id);
    link.status = "pending";
    link.requested_by = caller.user.id;
    link.updated_at_ms = api.auth.clock().now().count();
    {
        auto db = api.database.access();
        store::Transaction transaction(db.connection());
        store::PeopleRepository links(db.connection());
        // Checked in the same transaction as the insert; an accepted or pending link gets its own
        // message, any other status a generic refusal.
        if (const auto existing = links.find_link(caller.user.id, peer.id)) {
            if (existing->status == "accepted") throw http::HttpError(400, "已经是好友");
            if (existing->status == "pending") throw http::HttpError(400, "好友请求已发送");
            throw http::HttpError(400, "无法添加该用户");
        }
        links.insert_link(link);
        transaction.commit();
    }
    // The peer is the addressee, so only the requested side hears of the request.
    announce(api, "im.link-requested", link, caller.user, peer);
    http::send_json(c.response, 200, {{"ok", true}});
}

// Runs `change` on the caller's link with `peer` inside one transaction,
// committed when `change` returns; 404 `missing` when there is no link.
// `change` returns the link to announce, or nothing when nothing changed.
template <class Change>
std::optional<store::FriendLink> change_link(const ApiContext& api, const store::User& caller, const store::User& peer,
                                             const char* missing, Change change) {
    auto db = api.database.access();
    store::Transaction transaction(db.connection());
    store::PeopleRepository links(db.connection());
    const auto existing = links.find_link(caller.id, peer.id);
    if (!existing) throw http::HttpError(404, missing);
    // `change` gets a copy of the link and a repository on this connection; an HttpError it throws
    // skips the commit.
    std::optional<store::FriendLink> changed = change(links, *existing);
    transaction.commit();
    return changed;
}

// The body must say status "accepted". Accepting an already accepted link answers ok again, with
// no write and no event.
void accept_link(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string status = http::string_member(http::parse_json_body(c.request), "status");
    if (status != "accepted") throw http::HttpError(400, "字段 status 只能是 accepted");
    const store::User peer = existing_peer(api, c.params.get("peerID"));
    // Read once, outside the lambda, so the stored time and the announced time are the same value.
    const int64_t now = api.auth.clock().now().count();
    const auto accepted = change_link(api, caller.user, peer, "好友请求不存在",
                                      [&](store::PeopleRepository& links, store::FriendLink link) -> std::optional<store::FriendLink> {
        if (link.status == "accepted") return std::nullopt;
        if (link.status != "pending") throw http::HttpError(403, "无法接受该请求");
        // The side that sent the request cannot accept it; only the other one can.
        if (link.requested_by == caller.user.id) throw http::HttpError(403, "只能由对方接受好友请求");
        link.status = "accepted";
        link.updated_at_ms = now;
        links.set_link_status(caller.user.id, peer.id, link.status, link.updated_at_ms);
        return link;
    });
    // Only the requester is told: the one who accepted knows it already.
    if (accepted) announce(api, "im.link-updated", *accepted, caller.user, peer);
    http::send_json(c.response, 200, {{"ok", true}});
}

// Removes the link whatever its status, from either side. The lambda always returns the link, so
// `removed` is always set once change_link returns.
void remove_link(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const store::User peer = existing_peer(api, c.params.get("peerID"));
    const auto removed = change_link(api, caller.user, peer, "好友关系不存在",
                                     [&](store::PeopleRepository& links, const store::FriendLink& link) {
        links.remove_link(caller.user.id, peer.id);
        return std::optional<store::FriendLink>(link);
    });
    // Only the other user is told: the one who removed it knows it already.
    announce(api, "im.link-removed", *removed, caller.user, peer);
    http::send_json(c.response, 200, {{"ok", true}});
}

}  // namespace

// Each handler captures its own copy of api.
void register_people_routes(http::Router& router, const ApiContext& api) {
    router.get("/im/members/search",
               [api](http::RequestContext& c) { http::send_json(c.response, 200, search(api, c.request)); });

    router.get("/im/links", [api](http::RequestContext& c) {
        const Caller caller = require_caller(api, c.request);
        json links = json::array();
        // Every link of the caller, each with the other user's name as peerName.
        for (const store::LinkOfUser& entry : store::PeopleRepository(api.database).links_of(caller.user.id)) {
            links.push_back(link_record(entry.link, entry.peer_name));
        }
        http::send_json(c.response, 200, links);
    });

    router.post("/im/links", [api](http::RequestContext& c) { request_link(api, c); });
    router.patch("/im/links/:peerID", [api](http::RequestContext& c) { accept_link(api, c); });
    router.del("/im/links/:peerID", [api](http::RequestContext& c) { remove_link(api, c); });
}

}  // namespace uvra::api
