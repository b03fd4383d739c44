#pragma once

#include <cstddef>

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// What one upload request may carry in all. Files are streamed to disk as
// they arrive, so this bounds disk use per request, not memory.
inline constexpr size_t kMaxWorkspaceUploadBytes = size_t{1} << 30;

// POST /workspace/upload and /workspace/shared/upload: a multipart form with
// `path` (the target folder, "." the root; the parts may come in any order)
// and one `files` field per file → {uploaded: [stored names]}. A file keeps
// the last segment of the name it was sent with, or takes "name (2).ext",
// "name (3).ext", … when that is taken: nothing is ever replaced. The bytes
// go to temporary files first, and only when the whole form has arrived and
// every name and the folder are valid do they get their names; a failed
// upload leaves nothing. 413 "文件过大" beyond kMaxWorkspaceUploadBytes.
void register_workspace_upload_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api
