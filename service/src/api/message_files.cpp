/*
 * Turns uploaded multipart files into stored attachments and message parts. form_files collects
 * one field's files and rejects any over the size limit. write_uploads gives each file a new id,
 * registers its path in PendingFiles and then writes it below the data folder, so a later failure
 * removes it; the caller inserts the rows with insert_attachments and calls keep once they are
 * committed. For sending, read_file_ids and claimed_attachments turn a body's ids into attachments
 * the caller uploaded to that conversation, and attachment_record and message_parts build the JSON
 * clients see.
 */
#include "api/message_files.hpp"

#include "files/attachment_folder.hpp"
#include "files/file_name.hpp"
#include "http/error.hpp"
#include "http/mime_type.hpp"
#include "store/ulid.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

const char* const kUnnamedFile = "文件";

// The essence of the declared type; the service decides per answer how it is
// served (http/user_content.hpp).
std::string stored_mime_type(std::string_view declared) {
    // When mime_essence yields nothing for the declared type, the generic binary type is stored.
    return http::mime_essence(declared).value_or("application/octet-stream");
}

}  // namespace

std::vector<const httplib::MultipartFormData*> form_files(const httplib::Request& request, const std::string& field) {
    std::vector<const httplib::MultipartFormData*> files;
    const auto [first, last] = request.files.equal_range(field);
    for (auto it = first; it != last; ++it) {
        // One oversized file rejects the whole field with 413, whatever its position.
        if (it->second.content.size() > kMaxAttachmentBytes) throw http::HttpError(413, kAttachmentTooLarge);
        // Pointers into request.files, so they stay valid only while the request lives.
        files.push_back(&it->second);
    }
    return files;
}

PendingFiles::~PendingFiles() {
    for (const auto& file : files_) {
        // Errors are ignored so that a file never written, or already gone, cannot make the
        // destructor fail.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

std::vector<store::Attachment> write_uploads(const std::filesystem::path& data_dir, const std::string& conversation_id,
                                             const std::string& uploader_id,
                                             const std::vector<const httplib::MultipartFormData*>& files,
                                             int64_t now_ms, PendingFiles& written) {
    const files::AttachmentFolder folder(data_dir);
    std::vector<store::Attachment> attachments;
    for (const httplib::MultipartFormData* file : files) {
        store::Attachment attachment;
        // Every file of one batch draws its own id from the shared generator with the same now_ms.
        attachment.id = store::record_ids().next(now_ms);
        attachment.conversation_id = conversation_id;
        attachment.uploader_id = uploader_id;
        attachment.filename = files::valid_utf8(file->filename);
        // A name that is empty after valid_utf8 is stored as the fixed fallback name.
        if (attachment.filename.empty()) attachment.filename = kUnnamedFile;
        attachment.mime_type = stored_mime_type(file->content_type);
        attachment.size = static_cast<int64_t>(file->content.size());
        attachment.created_at_ms = now_ms;
        const std::filesystem::path path = folder.original(conversation_id, attachment.id);
        // Registered before writing, so a write that fails partway still leaves its path to be
        // removed.
        written.add(path);
        files::AttachmentFolder::write(path, file->content);
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}

void insert_attachments(store::Connection& connection, const std::vector<store::Attachment>& attachments) {
    store::AttachmentRepository repository(connection);
    for (const store::Attachment& attachment : attachments) repository.insert(attachment);
}

std::vector<std::string> read_file_ids(const json& body) {
    std::vector<std::string> ids;
    const auto files = body.find("fileIds");
    // Missing and null both mean no files.
    if (files == body.end() || files->is_null()) return ids;
    if (!files->is_array()) throw http::HttpError(400, "字段 fileIds 必须是数组");
    for (const json& id : *files) {
        // A non-string entry gets the same message as a non-array, rejecting the whole field.
        if (!id.is_string()) throw http::HttpError(400, "字段 fileIds 必须是数组");
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

std::vector<store::Attachment> claimed_attachments(store::Connection& connection, const std::string& conversation_id,
                                                   const std::string& uploader_id, const std::vector<std::string>& ids) {
    std::vector<store::Attachment> attachments;
    store::AttachmentRepository repository(connection);
    for (const std::string& id : ids) {
        auto attachment = repository.find(conversation_id, id);
        // An unknown id and another user's upload answer alike. A repeated id is returned again
        // each time, since nothing removes duplicates.
        if (!attachment || attachment->uploader_id != uploader_id) throw http::HttpError(400, kNoSuchAttachment);
        attachments.push_back(std::move(*attachment));
    }
    return attachments;
}

json attachment_record(const store::Attachment& attachment) {
    // sessionID and conversationID carry the same value.
    return {{"id", attachment.id},
            {"filename", attachment.filename},
            {"mimeType", attachment.mime_type},
            {"size", attachment.size},
            {"sessionID", attachment.conversation_id},
            {"conversationID", attachment.conversation_id}};
}

json message_parts(const std::string& text_part_id, const std::string& text,
                   const std::vector<store::Attachment>& attachments) {
    json parts = json::array();
    // Empty text adds no text part, so a files-only message begins with its first file part.
    if (!text.empty()) parts.push_back({{"id", text_part_id}, {"type", "text"}, {"text", text}});
    for (const store::Attachment& attachment : attachments) {
        json part = attachment_record(attachment);
        // A file part is the attachment record plus type "file", the fields
        // message_created_payload reads back for attachments.
        part["type"] = "file";
        parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace uvra::api
