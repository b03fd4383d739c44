/*
 * Builds attachment paths from checked ids under the data folder's attachments directory and reads
 * and writes whole files there. Writes go through a ".partial" sibling that is then renamed over
 * the target, so readers see either the old file or the new one.
 */
#include "files/attachment_folder.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "files/issued_id.hpp"

namespace uvra::files {

namespace fs = std::filesystem;

fs::path AttachmentFolder::folder(std::string_view conversation_id) const {
    return root_ / checked_issued_id(conversation_id);
}

fs::path AttachmentFolder::original(std::string_view conversation_id, std::string_view id) const {
    return folder(conversation_id) / checked_issued_id(id);
}

fs::path AttachmentFolder::thumbnail(std::string_view conversation_id, std::string_view id) const {
    return folder(conversation_id) / (std::string(checked_issued_id(id)) + ".thumb");
}

void AttachmentFolder::write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Checked after close(), so a failure to flush the last buffered bytes counts too; the
        // partial file is removed before throwing.
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw std::runtime_error("cannot write " + file.filename().string());
        }
    }
    // rename replaces an existing file of that name in one step, which is what keeps readers from
    // seeing half a file.
    fs::rename(partial, file);
}

std::optional<std::string> AttachmentFolder::read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a read error sets badbit; reaching the end of the file is not a failure here.
    if (in.bad()) return std::nullopt;
    return bytes;
}

void AttachmentFolder::remove_conversation(std::string_view conversation_id) const {
    std::error_code ignored;
    // The error_code overload: a missing folder or an entry that cannot be removed is ignored, not
    // thrown.
    fs::remove_all(folder(conversation_id), ignored);
}

}  // namespace uvra::files
