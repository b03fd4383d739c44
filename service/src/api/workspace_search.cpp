/*
 * Handles workspace search. The authenticated caller's query is checked for blankness and length.
 * The caller's own root, and with a tenant also the tenant's shared root, are searched together.
 * Each result section, file names and content, becomes JSON with its matches, its total and
 * whether more exist.
 */
#include "api/workspace_search.hpp"

#include "api/request_auth.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "workspace/search.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

// A query longer than this is no search anyone typed.
constexpr size_t kMaxQueryBytes = 1024;

// Each match carries the root it came from, so the client can tell own and shared hits apart.
json section_record(const workspace::SearchSection& section) {
    json matches = json::array();
    for (const workspace::SearchMatch& match : section.matches) {
        matches.push_back({{"path", match.path},
                           {"root", workspace::root_name(match.root)},
                           {"lineNumber", match.line_number},
                           {"line", match.line}});
    }
    return {{"matches", matches}, {"total", section.total}, {"hasMore", section.has_more}};
}

void search(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string query = http::string_member(http::parse_json_body(c.request), "query");
    // Blank means only spaces, tabs, CR or LF, so an empty query fails here too. The length check
    // comes after and counts the raw bytes, surrounding whitespace included.
    if (query.find_first_not_of(" \t\r\n") == std::string::npos) throw http::HttpError(400, "请输入搜索内容");
    if (query.size() > kMaxQueryBytes) throw http::HttpError(400, "搜索内容过长");
    // The own root is always searched; the shared root is added only when the caller has a tenant.
    std::vector<workspace::SearchRoot> roots = {
        {workspace::RootKind::Mine, workspace::own_folder(api.data_dir, caller.user.id)}};
    if (caller.user.tenant_id) {
        roots.push_back({workspace::RootKind::Shared, workspace::shared_folder(api.data_dir, *caller.user.tenant_id)});
    }
    const workspace::SearchResult result = workspace::search(roots, query);
    http::send_json(c.response, 200,
                    {{"filename", section_record(result.filename)}, {"content", section_record(result.content)}});
}

}  // namespace

void register_workspace_search_routes(http::Router& router, const ApiContext& api) {
    // Unlike the file routes, this handler is not wrapped in answering_refusals.
    router.post("/workspace/search", [api](http::RequestContext& c) { search(api, c); });
}

}  // namespace uvra::api
