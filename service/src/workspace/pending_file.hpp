#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace uvra::workspace {

// A file being received: its bytes go to a temporary file of its own in
// `temp_folder` (on the same file system as the workspaces, so that storing
// it is a rename), which is removed again unless the file is stored. So a
// failed or cut-off upload leaves nothing, and nothing is held in memory.
class PendingFile {
public:
    // Throws std::system_error when the temporary file cannot be made.
    explicit PendingFile(const std::filesystem::path& temp_folder);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Throws std::system_error when the bytes cannot be written.
    void append(std::string_view bytes);

    // Closes the temporary file once all its bytes are in (it stays until
    // stored or dropped), so a form of many files holds one descriptor at a
    // time. Nothing may be appended after. Throws std::system_error.
    void finish();

    // Moves the file into `folder` (an existing, already checked folder)
    // under `name`, or the first free of "name (2).ext", "name (3).ext", …:
    // an existing entry is never replaced. Returns the stored path.
    std::filesystem::path store_in(const std::filesystem::path& folder, std::string_view name);

private:
    std::filesystem::path temp_;
    int fd_ = -1;
    bool stored_ = false;
};

}  // namespace uvra::workspace
