#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/attachment_repository.hpp"
#include "store/sqlite.hpp"

namespace uvra::api {

// One attached file: 20 MiB, exactly as the page checks before it uploads.
inline constexpr size_t kMaxAttachmentBytes = 20 * 1024 * 1024;
// An upload request: twenty such files and their form around them.
inline constexpr size_t kMaxUploadBodyBytes = 20 * kMaxAttachmentBytes + 1024 * 1024;
inline constexpr const char* kAttachmentTooLarge = "文件超过 20MB 限制";
inline constexpr const char* kNoSuchAttachment = "附件不存在";

// The files of the multipart field `field`, in the order sent; HttpError 413
// when one is larger than kMaxAttachmentBytes.
std::vector<const httplib::MultipartFormData*> form_files(const httplib::Request& request, const std::string& field);

// Attachment files written for a request that may still fail: removed again
// when this goes, unless kept once the rows naming them are committed.
class PendingFiles {
public:
    PendingFiles() = default;
    ~PendingFiles();
    PendingFiles(const PendingFiles&) = delete;
    PendingFiles& operator=(const PendingFiles&) = delete;

    void add(std::filesystem::path file) { files_.push_back(std::move(file)); }
    void keep() { files_.clear(); }

private:
    std::vector<std::filesystem::path> files_;
};

// Writes uploaded files below the data folder as new attachments of the
// conversation; the rows are for the caller to insert (insert_attachments)
// in its own unit of work. The stored type is the declared one, reduced to
// "type/subtype" in lower case, else application/octet-stream.
std::vector<store::Attachment> write_uploads(const std::filesystem::path& data_dir, const std::string& conversation_id,
                                             const std::string& uploader_id,
                                             const std::vector<const httplib::MultipartFormData*>& files,
                                             int64_t now_ms, PendingFiles& written);
void insert_attachments(store::Connection& connection, const std::vector<store::Attachment>& attachments);

// `fileIds` of a message body: an array of ids (HttpError 400 otherwise),
// empty when missing or null.
std::vector<std::string> read_file_ids(const nlohmann::json& body);

// The attachment of each id, which must be one the caller uploaded into
// this conversation; HttpError 400 kNoSuchAttachment otherwise.
std::vector<store::Attachment> claimed_attachments(store::Connection& connection, const std::string& conversation_id,
                                                   const std::string& uploader_id, const std::vector<std::string>& ids);

// {id, filename, mimeType, size, sessionID, conversationID}: what an upload
// answers per file.
nlohmann::json attachment_record(const store::Attachment& attachment);

// Parts of a message the user wrote: a text part when there is text, then
// a `file` part per attachment (its id the attachment's).
nlohmann::json message_parts(const std::string& text_part_id, const std::string& text,
                             const std::vector<store::Attachment>& attachments);

}  // namespace uvra::api
