#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "api/context.hpp"
#include "api/request_auth.hpp"
#include "http/router.hpp"
#include "workspace/path.hpp"
#include "workspace/root_folder.hpp"
#include "workspace/roots.hpp"

namespace uvra::api {

// A signed-in caller and the workspace root a request is for.
struct WorkspaceCall {
    Caller caller;
    workspace::RootKind kind;
    workspace::RootFolder folder;
};

// The caller (401 otherwise) and the root of `kind` they may use for
// `access` (refusals as workspace::root_for says).
WorkspaceCall open_workspace(const ApiContext& api, const httplib::Request& request, workspace::RootKind kind,
                             workspace::Access access);

// A path as a client sent it; HttpError 400 "路径无效" when it is not one.
workspace::Segments workspace_path(std::string_view text);

// Runs `handler`, answering a workspace::Refusal with its status and message.
http::Handler answering_refusals(http::Handler handler);

// `workspace.changed` {root, path} to whoever sees that folder: the caller
// (every stream of theirs), and for the shared root every user of the tenant.
void announce_change(const ApiContext& api, const WorkspaceCall& call, const std::string& folder);

}  // namespace uvra::api
