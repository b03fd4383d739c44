#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "api/context.hpp"
#include "api/request_auth.hpp"
#include "http/router.hpp"
#include "store/document_repository.hpp"

namespace uvra::api {

// Documents: files apps keep for their users. Every route has two forms,
// the page's own "/api/documents/…" and an app's "/plugin/<name>/api/documents/…"
// (<name> a plain name: 1 to 64 of A–Z, a–z, 0–9, ".", "_", "-"; else 400):
//   POST     …/api/documents           multipart, one `file` field, streamed to disk (at most
//                                      kMaxDocumentUploadBytes, else 413 "文件过大")
//                                      → {id, filename, mimeType, size}
//   GET|HEAD …/api/documents/{id}/file → the bytes as a user file (http::send_user_file: the type
//                                      the service determined, never inline as anything a browser
//                                      could run, `download=1` an attachment, single byte ranges)
//   DELETE   …/api/documents/{id}      → {ok: true}
// A document is its owner's alone and is answered only under the form it was
// made through: for everyone and everywhere else it does not exist (404).
// The stored name is the sent one made safe (files::safe_file_name); the
// type comes from that name, else from the first bytes (workspace::file_type).

// What one document may be. Streamed to disk, so this bounds disk use, not memory.
inline constexpr size_t kMaxDocumentUploadBytes = size_t{1} << 30;

// `name` when it is a plain app name; HttpError 400 otherwise.
std::string_view checked_plugin_name(std::string_view name);

// Document `id`, made through `plugin` ("" for the page's own form), when
// `caller` owns it; HttpError 404 otherwise.
store::Document owned_document(const ApiContext& api, const Caller& caller, std::string_view plugin,
                               std::string_view id);

// Where the bytes of `document` are kept.
std::filesystem::path document_file(const ApiContext& api, const store::Document& document);

void register_document_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api
