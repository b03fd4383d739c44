#include "api/workspace_upload.hpp"

#include <memory>
#include <string>
#include <vector>

#include "api/workspace_access.hpp"
#include "files/file_name.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "http/request_body.hpp"
#include "workspace/pending_file.hpp"
#include "workspace/refusal.hpp"

namespace uvra::api {

namespace {

namespace fs = std::filesystem;
using workspace::RootKind;

// A `path` longer than this is no folder anyone made.
constexpr size_t kMaxPathFieldBytes = 16 * 1024;
// Files of one request, each a temporary file until the form is stored.
constexpr size_t kMaxFilesPerUpload = 1000;

struct ReceivedFile {
    std::string sent_name;
    std::unique_ptr<workspace::PendingFile> bytes;
};

// The form's fields as they arrive: `path` kept, each `files` part written
// to a temporary file, anything else skipped.
class UploadForm {
public:
    explicit UploadForm(fs::path temp_folder) : temp_folder_(std::move(temp_folder)) {}

    void start(const httplib::MultipartFormData& part) {
        finish();
        current_ = Field::Other;
        if (part.name == "path") {
            current_ = Field::Path;
            path_ = std::string();
        } else if (part.name == "files") {
            if (files_.size() >= kMaxFilesPerUpload) throw http::HttpError(400, "文件过多");
            current_ = Field::File;
            files_.push_back({part.filename, std::make_unique<workspace::PendingFile>(temp_folder_)});
        }
    }

    void bytes(std::string_view data) {
        if (current_ == Field::Path) {
            if (path_->size() + data.size() > kMaxPathFieldBytes) throw http::HttpError(400, workspace::kInvalidPath);
            path_->append(data);
        } else if (current_ == Field::File) {
            files_.back().bytes->append(data);
        }
    }

    // The part being received is complete: its file is closed.
    void finish() {
        if (current_ == Field::File) files_.back().bytes->finish();
        current_ = Field::Other;
    }

    std::string path() const { return path_.value_or("."); }
    std::vector<ReceivedFile>& files() { return files_; }

private:
    enum class Field { Other, Path, File };
    const fs::path temp_folder_;
    Field current_ = Field::Other;
    std::optional<std::string> path_;
    std::vector<ReceivedFile> files_;
};

// The entry a sent file name becomes: its last segment (browsers on some
// systems send whole paths), which must be a valid name.
std::string stored_name(const std::string& sent) {
    std::string name = files::valid_utf8(sent);
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    if (!workspace::is_valid_name(name)) throw http::HttpError(400, "文件名无效: " + name);
    return name;
}

// Files stored by a request that may still fail: removed again when this
// goes, unless kept.
class StoredFiles {
public:
    StoredFiles() = default;
    ~StoredFiles() {
        for (const fs::path& file : files_) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    StoredFiles(const StoredFiles&) = delete;
    StoredFiles& operator=(const StoredFiles&) = delete;
    void add(fs::path file) { files_.push_back(std::move(file)); }
    void keep() { files_.clear(); }

private:
    std::vector<fs::path> files_;
};

void upload(const ApiContext& api, http::RequestContext& c, RootKind kind) {
    // Who may write where is settled before a byte of the body is read.
    const WorkspaceCall call = open_workspace(api, c.request, kind, workspace::Access::Write);
    if (c.body == nullptr) throw std::logic_error("upload route without a streamed body");
    UploadForm form(api.data_dir / "tmp" / "uploads");
    const auto refused = c.body->read_multipart([&](const httplib::MultipartFormData& part) { form.start(part); },
                                                [&](std::string_view data) { form.bytes(data); });
    if (refused) throw http::HttpError(*refused, *refused == 413 ? "文件过大" : "请求必须是表单数据");
    form.finish();
    if (form.files().empty()) throw http::HttpError(400, "请选择要上传的文件");

    const workspace::Segments path = workspace_path(form.path());
    const fs::path folder = call.folder.folder(path);
    call.folder.check_writable(folder);
    std::vector<std::string> names;
    for (const ReceivedFile& file : form.files()) {
        names.push_back(stored_name(file.sent_name));
        // A writable folder may still hold a read-only name ("synced" in the own root).
        call.folder.check_writable(folder / names.back());
    }

    StoredFiles stored;
    nlohmann::json uploaded = nlohmann::json::array();
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path file = form.files()[i].bytes->store_in(folder, names[i]);
        stored.add(file);
        uploaded.push_back(file.filename().string());
    }
    stored.keep();
    announce_change(api, call, workspace::join_path(path));
    http::send_json(c.response, 200, {{"uploaded", uploaded}});
}

}  // namespace

void register_workspace_upload_routes(http::Router& router, const ApiContext& api) {
    for (const auto& [pattern, kind] :
         {std::pair{"/workspace/upload", RootKind::Mine}, std::pair{"/workspace/shared/upload", RootKind::Shared}}) {
        router.streamed_upload(pattern, kMaxWorkspaceUploadBytes,
                               answering_refusals([api, kind = kind](http::RequestContext& c) { upload(api, c, kind); }));
    }
}

}  // namespace uvra::api
