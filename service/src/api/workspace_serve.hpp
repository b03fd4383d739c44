#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// GET|HEAD /workspace/serve and /workspace/shared/serve ?path=[&download=1]
// (the token in the query or the Authorization header): a file's bytes,
// streamed from disk, typed by name and content (workspace/file_type.hpp)
// and answered as user content (http/user_content.hpp, send_user_file):
// never inline as anything a browser could run, an attachment when
// `download=1`, single byte ranges.
void register_workspace_serve_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api
