/*
 * Receives an upload into its own randomly named temporary file, then moves it into a folder with
 * one rename. The destructor removes the temporary file unless store_in succeeded. Calls go append
 * as often as needed, then store_in, which calls finish itself.
 */
#include "workspace/pending_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <sodium.h>

#include "files/file_name.hpp"
#include "workspace/refusal.hpp"

namespace uvra::workspace {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::string random_name() {
    // 12 random bytes give 24 hex digits between "upload-" and ".part".
    std::array<uint8_t, 12> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    constexpr char kHex[] = "0123456789abcdef";
    std::string name = "upload-";
    for (const uint8_t byte : bytes) {
        name.push_back(kHex[byte >> 4]);
        name.push_back(kHex[byte & 0x0F]);
    }
    return name + ".part";
}

// Copies beyond this many are refused rather than searched for.
constexpr int kMaxCopies = 1000;

}  // namespace

PendingFile::PendingFile(const fs::path& temp_folder) {
    fs::create_directories(temp_folder);
    temp_ = temp_folder / random_name();
    // O_EXCL with O_NOFOLLOW fails on any existing name, a link included, rather than writing
    // through it.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("create upload");
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!stored_) ::unlink(temp_.c_str());
}

void PendingFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A zero-byte write also counts as a failure, so the loop cannot spin.
        if (written <= 0) fail("write upload");
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void PendingFile::finish() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before closing, so neither a second call nor the destructor closes the descriptor
    // again, even when close fails.
    fd_ = -1;
    // A failed close may mean bytes that never reached the disk.
    if (::close(fd) != 0) fail("close upload");
}

fs::path PendingFile::store_in(const fs::path& folder, std::string_view name) {
    finish();
    for (int number = 1; number <= kMaxCopies; ++number) {
        const fs::path target = folder / (number == 1 ? std::string(name) : files::numbered_file_name(name, number));
        // Claims the name only if nothing, not even a dangling link, has it.
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            stored_ = true;
            return target;
        }
        // Only EEXIST moves on to the next number; after kMaxCopies taken names the upload is
        // refused as a conflict.
        if (errno != EEXIST) fail("store upload");
    }
    throw Refusal(Refusal::Reason::Conflict, kNameTaken);
}

}  // namespace uvra::workspace
