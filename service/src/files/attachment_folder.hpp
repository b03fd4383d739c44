#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace uvra::files {

// Where the bytes of attachments are kept:
// <data>/attachments/<conversation id>/<attachment id>, and the downscaled
// copy of an image beside it. Both names are ids the service issued
// (letters and digits only, checked); nothing a client sends becomes part
// of a path.
class AttachmentFolder {
public:
    explicit AttachmentFolder(std::filesystem::path data_dir) : root_(std::move(data_dir) / "attachments") {}

    std::filesystem::path original(std::string_view conversation_id, std::string_view id) const;
    std::filesystem::path thumbnail(std::string_view conversation_id, std::string_view id) const;

    // Creates the conversation's folder as needed and replaces `file` whole:
    // the bytes go to a temporary name first, so that a reader never sees
    // half a file. Throws std::runtime_error when it cannot.
    static void write(const std::filesystem::path& file, std::string_view bytes);
    // The whole file, or nothing when it is missing or unreadable.
    static std::optional<std::string> read(const std::filesystem::path& file);

    // Removes a conversation's files; whatever cannot be removed stays.
    void remove_conversation(std::string_view conversation_id) const;

private:
    std::filesystem::path folder(std::string_view conversation_id) const;
    std::filesystem::path root_;
};

}  // namespace uvra::files
