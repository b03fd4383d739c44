/*
 * Implements the file explorer's list, delete, move, rename and mkdir operations for both the own
 * root and the shared root. Every operation opens the workspace with the access it needs and
 * parses its paths through workspace_path. It then acts through the root's RootFolder, announces
 * each parent folder whose listing changed, and answers JSON. register_workspace_file_routes binds
 * each operation to both prefixes and wraps it so that workspace refusals become HTTP statuses.
 */
#include "api/workspace_files.hpp"

#include <chrono>
#include <set>

#include "api/user_record.hpp"
#include "api/workspace_access.hpp"
#include "http/error.hpp"
#include "http/json.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;
using workspace::Access;
using workspace::RootKind;

// file_clock has its own epoch. Converting to system_clock first makes the count milliseconds
// since the Unix epoch.
int64_t epoch_ms(std::filesystem::file_time_type time) {
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

json entry_record(const workspace::Entry& entry) {
    // Only files get a size member; folders carry none.
    json record = {{"name", entry.name}, {"type", entry.is_folder ? "directory" : "file"}};
    if (!entry.is_folder) record["size"] = entry.size;
    record["modified"] = iso_time(epoch_ms(entry.modified));
    return record;
}

const json kOk = {{"ok", true}};

void list(const ApiContext& api, http::RequestContext& c, RootKind kind) {
    const WorkspaceCall call = open_workspace(api, c.request, kind, Access::Read);
    const workspace::Segments path = workspace_path(c.request.get_param_value("path"));
    json entries = json::array();
    // Entries are sent in the order folder.list returns them, each turned into a record by
    // entry_record.
    for (const workspace::Entry& entry : call.folder.list(path)) entries.push_back(entry_record(entry));
    http::send_json(c.response, 200, {{"path", workspace::join_path(path)}, {"entries", entries}});
}

void remove(const ApiContext& api, http::RequestContext& c, RootKind kind) {
    const WorkspaceCall call = open_workspace(api, c.request, kind, Access::Write);
    const workspace::Segments path = workspace_path(http::string_member(http::parse_json_body(c.request), "path"));
    call.folder.remove(path);
    // The parent folder is announced because removing an entry changes the listing that holds it.
    announce_change(api, call, workspace::parent_path(path));
    http::send_json(c.response, 200, kOk);
}

void move(const ApiContext& api, http::RequestContext& c, RootKind kind) {
    const WorkspaceCall call = open_workspace(api, c.request, kind, Access::Write);
    const json body = http::parse_json_body(c.request);
    const workspace::Segments dest = workspace_path(http::string_member(body, "dest"));
    // Each item of paths is checked to be a string. An empty array passes this check and goes to
    // move unchanged.
    if (!body.contains("paths") || !body["paths"].is_array()) throw http::HttpError(400, "paths 必须是数组");
    std::vector<workspace::Segments> paths;
    for (const json& item : body["paths"]) {
        if (!item.is_string()) throw http::HttpError(400, "paths 必须是数组");
        paths.push_back(workspace_path(item.get<std::string>()));
    }
    // moved holds the new paths that move reports. They are returned to the client, but only the
    // destination and the source parents are announced.
    const std::vector<workspace::Segments> moved = call.folder.move(paths, dest);
    json moved_paths = json::array();
    // A set announces each folder once. For example, moving a/x and a/y into b announces b and a,
    // not a twice.
    std::set<std::string> changed = {workspace::join_path(dest)};
    for (const workspace::Segments& path : moved) moved_paths.push_back(workspace::join_path(path));
    for (const workspace::Segments& path : paths) changed.insert(workspace::parent_path(path));
    for (const std::string& folder : changed) announce_change(api, call, folder);
    http::send_json(c.response, 200, {{"ok", true}, {"moved", moved_paths}});
}

void rename(const ApiContext& api, http::RequestContext& c, RootKind kind) {
    const WorkspaceCall call = open_workspace(api, c.request, kind, Access::Write);
    const json body = http::parse_json_body(c.request);
    const workspace::Segments from = workspace_path(http::string_member(body, "oldPath"));
    const workspace::Segments to = workspace_path(http::string_member(body, "newPath"));
    call.folder.rename(from, to);
    // Renaming within one folder gives the same parent twice, and the set collapses it to one
    // announcement.
    const std::set<std::string> changed = {workspace::parent_path(from), workspace::parent_path(to)};
    for (const std::string& folder : changed) announce_change(api, call, folder);
    http::send_json(c.response, 200, kOk);
}

void make_folder(const ApiContext& api, http::RequestContext& c, RootKind kind) {
    const WorkspaceCall call = open_workspace(api, c.request, kind, Access::Write);
    const workspace::Segments path = workspace_path(http::string_member(http::parse_json_body(c.request), "path"));
    call.folder.make_folder(path);
    announce_change(api, call, workspace::parent_path(path));
    http::send_json(c.response, 200, kOk);
}

}  // namespace

void register_workspace_file_routes(http::Router& router, const ApiContext& api) {
    using Operation = void (*)(const ApiContext&, http::RequestContext&, RootKind);
    // The inner lambda copies api, so each handler keeps its own ApiContext after this function's
    // reference parameter is gone.
    const auto route = [&api](Operation operation, RootKind kind) {
        return answering_refusals([api, operation, kind](http::RequestContext& c) { operation(api, c, kind); });
    };
    // Both prefixes get the same five routes, differing only in the RootKind passed on.
    for (const auto& [prefix, kind] : {std::pair{"/workspace", RootKind::Mine}, std::pair{"/workspace/shared", RootKind::Shared}}) {
        // prefix is a const char*; making it a std::string lets the + concatenations below work.
        const std::string base = prefix;
        router.get(base + "/files", route(list, kind));
        router.del(base + "/files", route(remove, kind));
        router.post(base + "/move", route(move, kind));
        router.post(base + "/rename", route(rename, kind));
        router.post(base + "/mkdir", route(make_folder, kind));
    }
}

}  // namespace uvra::api
