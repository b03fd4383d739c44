/*
 * Uploads, serves and deletes per-user documents on two route sets: "/api/documents" and the same
 * paths under "/plugin/:plugin", with the app name stored on each document. An upload streams its
 * multipart body through DocumentForm into a pending temporary file. The file is then stored in
 * the document folder under the new document's id, and the row is inserted. Serving and deleting
 * go through owned_document, which answers 404 alike for a missing document, another owner's
 * document or another app's.
 */
#include "api/documents.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "api/message_files.hpp"
#include "files/document_folder.hpp"
#include "files/file_name.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "http/request_body.hpp"
#include "http/user_content.hpp"
#include "store/ulid.hpp"
#include "workspace/file_type.hpp"
#include "workspace/pending_file.hpp"
#include "workspace/refusal.hpp"

namespace uvra::api {

namespace {

namespace fs = std::filesystem;

// Fallback handed to safe_file_name when the sent name gives nothing usable.
const char* const kUnnamedFile = "文件";
const char* const kFileField = "file";

// The one `file` part of an upload form as it arrives: its bytes written to
// a temporary file, the first of them kept for telling its type; any other
// field skipped.
class DocumentForm {
public:
    explicit DocumentForm(fs::path temp_folder) : temp_folder_(std::move(temp_folder)) {}

    void start(const httplib::MultipartFormData& part) {
        receiving_ = part.name == kFileField;
        if (!receiving_) return;
        if (file_) throw http::HttpError(400, "一次只能上传一个文件");
        sent_name_ = part.filename;
        file_ = std::make_unique<workspace::PendingFile>(temp_folder_);
    }

    void bytes(std::string_view data) {
        // When receiving_ is set, start has created file_, so file_ is non-null here.
        if (!receiving_) return;
        if (head_.size() < workspace::kSniffedBytes) {
            // The head is capped at kSniffedBytes. With a 512-byte limit and a first chunk of 300
            // bytes, a second chunk of 400 adds only 212.
            head_.append(data.substr(0, workspace::kSniffedBytes - head_.size()));
        }
        size_ += data.size();
        file_->append(data);
    }

    bool received() const { return file_ != nullptr; }
    const std::string& sent_name() const { return sent_name_; }
    const std::string& head() const { return head_; }
    size_t size() const { return size_; }
    workspace::PendingFile& file() { return *file_; }

private:
    const fs::path temp_folder_;
    bool receiving_ = false;
    std::unique_ptr<workspace::PendingFile> file_;
    std::string sent_name_;
    std::string head_;
    size_t size_ = 0;
};

// The app a route is for: "" for "/api/documents…", else its checked name.
std::string plugin_of(const http::RequestContext& c, bool app_form) {
    // Plain routes have no `:plugin` parameter and use "", which owned_document then requires the
    // stored document to match.
    return app_form ? std::string(checked_plugin_name(c.params.get("plugin"))) : std::string();
}

void upload(const ApiContext& api, http::RequestContext& c, bool app_form) {
    // The caller and the app are settled before a byte of the body is read.
    const Caller caller = require_caller(api, c.request);
    const std::string plugin = plugin_of(c, app_form);
    // Only routes registered with streamed_upload carry a body reader.
    if (c.body == nullptr) throw std::logic_error("document upload route without a streamed body");
    DocumentForm form(api.data_dir / "tmp" / "uploads");
    const auto refused = c.body->read_multipart([&](const httplib::MultipartFormData& part) { form.start(part); },
                                                [&](std::string_view data) { form.bytes(data); });
    // 413 means the body went over the route's size limit. Any other refusal is reported as a
    // non-form request.
    if (refused) throw http::HttpError(*refused, *refused == 413 ? "文件过大" : "请求必须是表单数据");
    if (!form.received()) throw http::HttpError(400, "请选择要上传的文件");

    const int64_t now = api.auth.clock().now().count();
    store::Document document;
    document.id = store::record_ids().next(now);
    document.owner_id = caller.user.id;
    document.plugin = plugin;
    document.filename = files::safe_file_name(form.sent_name(), kUnnamedFile);
    // The type is judged from both the cleaned name and the first bytes.
    document.mime_type = workspace::file_type(document.filename, form.head());
    document.size = static_cast<int64_t>(form.size());
    document.created_at_ms = now;

    const files::DocumentFolder folder(api.data_dir);
    fs::create_directories(folder.root());
    PendingFiles stored;
    // The stored file is named by the document id, so it is placed before the row exists.
    stored.add(form.file().store_in(folder.root(), document.id));
    store::DocumentRepository(api.database).insert(document);
    // keep is reached only after the insert succeeds. If the insert throws, the file is still held
    // by `stored`.
    stored.keep();
    http::send_json(c.response, 200,
                    {{"id", document.id},
                     {"filename", document.filename},
                     {"mimeType", document.mime_type},
                     {"size", document.size}});
}

void serve(const ApiContext& api, http::RequestContext& c, bool app_form) {
    const Caller caller = require_caller(api, c.request);
    const store::Document document = owned_document(api, caller, plugin_of(c, app_form), c.params.get("id"));
    const bool download = c.request.get_param_value("download") == "1";
    // The response may only be cached privately and must be revalidated before reuse.
    c.response.set_header("Cache-Control", "private, no-cache");
    // download=1 asks send_user_file for a download. A false result means the bytes could not be
    // sent and becomes 404.
    if (!http::send_user_file(c.request, c.response, document_file(api, document), document.mime_type,
                              document.filename, download)) {
        throw http::HttpError(404, workspace::kNotFound);
    }
}

void remove(const ApiContext& api, http::RequestContext& c, bool app_form) {
    const Caller caller = require_caller(api, c.request);
    const store::Document document = owned_document(api, caller, plugin_of(c, app_form), c.params.get("id"));
    // A delete that lost a race with another one finds nothing left to delete.
    if (!store::DocumentRepository(api.database).remove(document.id)) throw http::HttpError(404, workspace::kNotFound);
    std::error_code ignored;  // bytes left behind are unreachable without their row
    // The row goes first, so a failed file removal leaves no document that can be reached.
    fs::remove(document_file(api, document), ignored);
    http::send_json(c.response, 200, {{"ok", true}});
}

}  // namespace

std::string_view checked_plugin_name(std::string_view name) {
    // Accepts 1 to 64 characters from [0-9A-Za-z._-], excluding "." and "..". "my-app_1" passes,
    // while "a/b" and "" are refused with 400.
    const bool plain = !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  c == '.' || c == '_' || c == '-';
                       });
    if (!plain) throw http::HttpError(400, "应用名称无效");
    return name;
}

store::Document owned_document(const ApiContext& api, const Caller& caller, std::string_view plugin,
                               std::string_view id) {
    std::optional<store::Document> document = store::DocumentRepository(api.database).find(id);
    // All three mismatches give the same 404, so a caller cannot tell another owner's document
    // from a missing one. A plugin route cannot reach a plain document, and a plain route cannot
    // reach a plugin document.
    if (!document || document->owner_id != caller.user.id || document->plugin != plugin) {
        throw http::HttpError(404, workspace::kNotFound);
    }
    return std::move(*document);
}

fs::path document_file(const ApiContext& api, const store::Document& document) {
    return files::DocumentFolder(api.data_dir).file(document.id);
}

void register_document_routes(http::Router& router, const ApiContext& api) {
    // The init-capture `app_form = app_form` copies the structured binding into each lambda.
    for (const auto& [prefix, app_form] : {std::pair{"", false}, std::pair{"/plugin/:plugin", true}}) {
        const std::string base = std::string(prefix) + "/api/documents";
        // Uploads are read as a stream, capped at kMaxDocumentUploadBytes.
        router.streamed_upload(base, kMaxDocumentUploadBytes,
                               [api, app_form = app_form](http::RequestContext& c) { upload(api, c, app_form); });
        router.get(base + "/:id/file", [api, app_form = app_form](http::RequestContext& c) { serve(api, c, app_form); });
        router.del(base + "/:id", [api, app_form = app_form](http::RequestContext& c) { remove(api, c, app_form); });
    }
}

}  // namespace uvra::api
