#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// The file explorer's operations, each under "/workspace" (the caller's own
// root) and "/workspace/shared" (their tenant's shared root); paths are
// relative to the root ("." the root itself, workspace/path.hpp):
//   GET    <prefix>/files?path=        → {path, entries: [{name, type "directory"|"file", size (files), modified}]}
//   DELETE <prefix>/files  {path}      → {ok}; folders with everything in them
//   POST   <prefix>/move   {paths, dest} → {ok, moved: [new paths]}; nothing moves when one name is taken (409)
//   POST   <prefix>/rename {oldPath, newPath} → {ok}; 409 when newPath is taken
//   POST   <prefix>/mkdir  {path}      → {ok}; 409 when it exists
// Writes of the shared root are for its administrators (403 otherwise);
// the own root's "synced" folder is read-only here (403). Every write
// announces `workspace.changed` {root, path: the folder that changed}.
void register_workspace_file_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api
