#pragma once

#include <optional>
#include <string>

#include "api/context.hpp"
#include "api/request_auth.hpp"
#include "store/attachment_repository.hpp"
#include "http/router.hpp"

namespace uvra::api {

// Files attached to conversations:
//   POST /conversations/{id}/attachment (multipart, one `files` field per file, each at most 20 MiB, else 413)
//        → [{id, filename, mimeType, size, sessionID, conversationID}]; members only. The ids go into
//        `fileIds` of /chat and /messages.
//   GET|HEAD /conversations/{cid}/attachment/{id}, and the older /session/{cid}/attachment/{id}
//        → the bytes as user content (http/user_content.hpp: raster images, PDF, plain text, audio
//        and video inline, anything else a download; never script on this origin), Content-Disposition
//        naming the file, byte ranges; `?thumb=true` answers images scaled down to 320 px (the
//        original when it cannot be). Readers of the conversation only.
//   POST /conversations/{cid}/attachment/{id}/save → {path}: a copy in the caller's workspace under
//        "attachments/", never replacing a file there.
// Attachment `attachment_id` of conversation `conversation_id` for a caller
// who may read that conversation; HttpError 403/404 otherwise.
store::Attachment readable_attachment(const ApiContext& api, const Caller& caller, const std::string& conversation_id,
                                      const std::string& attachment_id);
// The stored bytes of `attachment`; nothing when its file is gone.
std::optional<std::string> attachment_bytes(const ApiContext& api, const store::Attachment& attachment);

void register_attachment_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api
