/*
 * Shared helpers for the workspace routes. open_workspace authenticates the caller and resolves
 * the root folder they may use. workspace_path turns client text into path segments or answers
 * 400. answering_refusals wraps a handler so that a workspace refusal becomes an HTTP error.
 * announce_change publishes the change event to whoever sees the folder. The handlers shown call
 * open_workspace first, then workspace_path, then act on call.folder, and finally call
 * announce_change.
 */
#include "api/workspace_access.hpp"

#include "http/error.hpp"
#include "store/user_repository.hpp"
#include "workspace/refusal.hpp"

namespace uvra::api {

namespace {

// Maps each refusal reason to its HTTP status. The trailing return covers a reason value that is
// none of the enumerators the switch handles.
int status_for(workspace::Refusal::Reason reason) {
    using Reason = workspace::Refusal::Reason;
    switch (reason) {
        case Reason::Invalid: return 400;
        case Reason::Forbidden: return 403;
        case Reason::NotFound: return 404;
        case Reason::Conflict: return 409;
    }
    return 400;
}

}  // namespace

WorkspaceCall open_workspace(const ApiContext& api, const httplib::Request& request, workspace::RootKind kind,
                             workspace::Access access) {
    // The caller is required before any root is resolved, so an unauthenticated request fails here
    // and never touches the data folder.
    Caller caller = require_caller(api, request);
    const workspace::Root root = workspace::root_for(api.data_dir, caller.user, kind, access);
    // The root's read-only flag is passed on, and kSyncedReadOnly is handed to the folder wrapper
    // alongside it.
    return {std::move(caller), kind, workspace::RootFolder(root.folder, root.read_only, workspace::kSyncedReadOnly)};
}

workspace::Segments workspace_path(std::string_view text) {
    auto segments = workspace::parse_path(text);
    if (!segments) throw http::HttpError(400, workspace::kInvalidPath);
    return std::move(*segments);
}

http::Handler answering_refusals(http::Handler handler) {
    return [handler = std::move(handler)](http::RequestContext& context) {
        try {
            handler(context);
        } catch (const workspace::Refusal& refusal) {
            // Only workspace::Refusal is converted; any other exception leaves the wrapper
            // unchanged.
            throw http::HttpError(status_for(refusal.reason()), refusal.what());
        }
    };
}

void announce_change(const ApiContext& api, const WorkspaceCall& call, const std::string& folder) {
    const nlohmann::json payload = {{"root", workspace::root_name(call.kind)}, {"path", folder}};
    // A shared-root change goes to every user id of the caller's tenant. A caller without a tenant
    // falls through to the single publish below, even for the shared root.
    if (call.kind == workspace::RootKind::Shared && call.caller.user.tenant_id) {
        for (const std::string& id : store::UserRepository(api.database).ids_in_tenant(*call.caller.user.tenant_id)) {
            api.events.publish_to_user(id, "workspace.changed", payload);
        }
        return;
    }
    api.events.publish_to_user(call.caller.user.id, "workspace.changed", payload);
}

}  // namespace uvra::api
