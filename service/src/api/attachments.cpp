/*
 * Serves the attachment routes: upload, download (under two paths) and saving a copy into the
 * caller's workspace. Upload checks membership and then writes the files to disk before it takes
 * the database a second time. In one transaction it checks membership again and inserts the rows,
 * and only after the commit does it call keep() on the written files. Serving and saving both go
 * through readable_attachment, which checks read rights and looks the attachment up by
 * conversation and attachment id together. Thumbnails are made on demand and cached beside the
 * originals in the attachment folder.
 */
#include "api/attachments.hpp"

#include <string>

#include "agent/workspace.hpp"
#include "api/conversation_access.hpp"
#include "api/message_files.hpp"
#include "api/request_auth.hpp"
#include "files/attachment_folder.hpp"
#include "files/file_name.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "http/user_content.hpp"
#include "images/thumbnail.hpp"
#include "store/attachment_repository.hpp"
#include "store/sqlite.hpp"
#include "workspace/roots.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

const char* const kFileGone = "文件不存在或已被删除";
const char* const kNoFiles = "请选择要上传的文件";
const char* const kWorkspaceFolder = "attachments";

void upload(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string& id = c.params.get("id");
    if (!c.request.is_multipart_form_data()) throw http::HttpError(400, "请求必须是表单数据");
    {
        auto db = api.database.access();
        require_member(db.connection(), id, caller.user);
    }
    const auto files = form_files(c.request, "files");
    if (files.empty()) throw http::HttpError(400, kNoFiles);
    const int64_t now = api.auth.clock().now().count();

    // Written before the database is taken: copying files is slow.
    PendingFiles written;
    // Each upload becomes one attachment record with the same `now` as its creation time.
    // `written` tracks the files copied so far.
    const std::vector<store::Attachment> attachments = write_uploads(api.data_dir, id, caller.user.id, files, now, written);
    {
        auto db = api.database.access();
        store::Transaction transaction(db.connection());
        // Asked again: the caller may have been removed meanwhile.
        require_member(db.connection(), id, caller.user);
        // Rows are inserted only after the membership check inside the same transaction passes, so
        // they go in together or not at all.
        insert_attachments(db.connection(), attachments);
        transaction.commit();
        // This runs only after a successful commit. A throw from the recheck, the insert or the
        // commit skips it.
        written.keep();
    }
    // The answer has one record per attachment, in the order write_uploads returned them.
    json answer = json::array();
    for (const store::Attachment& attachment : attachments) answer.push_back(attachment_record(attachment));
    http::send_json(c.response, 200, answer);
}

// Keeps the caller together with the attachment: save_to_workspace needs the caller's user id,
// while serve uses only the attachment.
struct Requested {
    Caller caller;
    store::Attachment attachment;
};

// The attachment `id` of conversation `cid`, for a caller who may read the
// conversation; 404 for an attachment of any other conversation.
Requested readable_attachment(const ApiContext& api, http::RequestContext& c) {
    Caller caller = require_caller(api, c.request);
    const std::string& conversation_id = c.params.get("cid");
    auto db = api.database.access();
    require_reader(db.connection(), conversation_id, caller.user);
    // The lookup uses both the conversation id from the path and the attachment id. Reading one
    // conversation therefore never reaches another conversation's attachment.
    auto attachment = store::AttachmentRepository(db.connection()).find(conversation_id, c.params.get("id"));
    if (!attachment) throw http::HttpError(404, kFileGone);
    return {std::move(caller), std::move(*attachment)};
}

bool is_scalable_image(std::string_view mime_type) {
    return mime_type == "image/png" || mime_type == "image/jpeg" || mime_type == "image/gif" ||
           mime_type == "image/webp";
}

// The cached thumbnail, made on first demand; nothing when the original
// serves as its own.
std::optional<std::string> thumbnail(const files::AttachmentFolder& folder, const store::Attachment& attachment,
                                     const std::string& original) {
    const auto cached_path = folder.thumbnail(attachment.conversation_id, attachment.id);
    // On a cache hit the original is never decoded.
    if (auto cached = files::AttachmentFolder::read(cached_path)) return cached;
    // This may be empty, for example for an image that cannot be scaled. Then nothing is cached
    // and serve falls back to the original.
    auto made = images::thumbnail_of(original);
    if (made) {
        try {
            files::AttachmentFolder::write(cached_path, *made);
        } catch (const std::exception&) {
            // Made again next time; this answer does not depend on the cache.
        }
    }
    return made;
}

void serve(const ApiContext& api, http::RequestContext& c) {
    const store::Attachment attachment = readable_attachment(api, c).attachment;
    const files::AttachmentFolder folder(api.data_dir);
    auto bytes = files::AttachmentFolder::read(folder.original(attachment.conversation_id, attachment.id));
    if (!bytes) throw http::HttpError(404, kFileGone);

    std::string type = attachment.mime_type;
    // A thumbnail is tried only when `thumb` is exactly "true". The check uses the content type
    // user_content_answer settles on, not the raw stored MIME type, so only the four raster types
    // listed in is_scalable_image qualify.
    if (c.request.get_param_value("thumb") == "true" &&
        is_scalable_image(http::user_content_answer(type).content_type)) {
        if (auto small = thumbnail(folder, attachment, *bytes)) {
            // The type is taken from the thumbnail's own bytes, because its encoding may differ
            // from the original's.
            type = std::string(images::encoded_image_type(*small));
            bytes = std::move(small);
        }
    }
    // Browsers may keep the response but must revalidate it before reuse, and shared caches must
    // not store it.
    c.response.set_header("Cache-Control", "private, no-cache");
    http::send_user_content(c.request, c.response, std::move(*bytes), type, attachment.filename);
}

void save_to_workspace(const ApiContext& api, http::RequestContext& c) {
    const auto [caller, attachment] = readable_attachment(api, c);
    const files::AttachmentFolder folder(api.data_dir);
    const auto bytes = files::AttachmentFolder::read(folder.original(attachment.conversation_id, attachment.id));
    if (!bytes) throw http::HttpError(404, kFileGone);
    // The copy goes to the caller's own workspace, found by user id, whatever conversation the
    // file came from.
    const agent::Workspace own(workspace::own_folder(api.data_dir, caller.user.id));
    try {
        const std::string path =
            own.create_new(kWorkspaceFolder, files::safe_file_name(attachment.filename, "附件"), *bytes);
        http::send_json(c.response, 200, {{"path", path}});
    } catch (const agent::ToolError& error) {
        // Only ToolError becomes a 500 carrying its message; any other exception passes through
        // unchanged.
        throw http::HttpError(500, std::string("保存失败: ") + error.what());
    }
}

}  // namespace

// Each lambda captures a copy of ApiContext, which holds references, so the database, auth service
// and event hub must outlive the router. Uploads are limited to kMaxUploadBodyBytes per request
// body.
void register_attachment_routes(http::Router& router, const ApiContext& api) {
    router.upload("/conversations/:id/attachment", kMaxUploadBodyBytes,
                  [api](http::RequestContext& c) { upload(api, c); });
    router.get("/conversations/:cid/attachment/:id", [api](http::RequestContext& c) { serve(api, c); });
    // The older path goes to the same handler and uses the same `:cid` and `:id` names.
    router.get("/session/:cid/attachment/:id", [api](http::RequestContext& c) { serve(api, c); });
    router.post("/conversations/:cid/attachment/:id/save",
                [api](http::RequestContext& c) { save_to_workspace(api, c); });
}

}  // namespace uvra::api
