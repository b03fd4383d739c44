/*
 * Opens a file for streamed writing through a descriptor of its parent folder, so every later step
 * names the leaf relative to that folder. Replace and CreateNew write to a temporary sibling that
 * is created exclusively and given the old file's permissions. commit fsyncs it, closes it and
 * renames it over the leaf, and the destructor unlinks the temporary if commit never renamed it.
 * The in-place modes open the leaf itself without following a link, and refuse anything but a
 * regular file with one name. A failed write is recorded, so commit refuses afterwards.
 */
#include "core/file_writer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace uvra::core {

std::unique_ptr<FileWriter> FileWriter::open(const std::string& path, Mode mode, std::string& error) {
    std::string leaf;
    Fd parent = open_parent(path, leaf, error);
    if (!parent) return nullptr;
    struct stat existing {};
    // The stat does not follow a link at the leaf, so only a real folder is refused here, never a
    // link to one.
    const bool exists = ::fstatat(parent.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "the path is a folder";
        return nullptr;
    }
    const bool create_new = mode == Mode::CreateNew || mode == Mode::CreateNewInPlace;
    // This is an early answer only. If the file appears after this check, O_EXCL or
    // RENAME_NOREPLACE still refuses it.
    if (create_new && exists) {
        error = "the file exists";
        return nullptr;
    }
    if (mode != Mode::Replace && mode != Mode::CreateNew) {
        // Non-blocking open: a pipe must not hold the writer before the check below.
        const int how = mode == Mode::Append ? O_APPEND : mode == Mode::CreateNewInPlace ? O_EXCL : 0;
        Fd file(::openat(parent.get(), leaf.c_str(), O_WRONLY | how | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666));
        struct stat info {};
        if (!file) {
            // O_NOFOLLOW makes a link at the leaf fail with ELOOP.
            error = errno == ELOOP ? "the path is a link" : errno == EEXIST ? "the file exists" : error_text(errno);
        } else if (::fstat(file.get(), &info) != 0) {
            error = error_text(errno);
        } else if (!S_ISREG(info.st_mode)) {
            error = "not a regular file";
        } else if (info.st_nlink > 1) {
            // Writing in place would change the file under its other names too.
            error = kSeveralNames;
        } else if (mode == Mode::Truncate && ::ftruncate(file.get(), 0) != 0) {
            error = error_text(errno);
        } else {
            return std::unique_ptr<FileWriter>(new FileWriter(std::move(parent), std::move(file), leaf, {}, mode));
        }
        return nullptr;
    }
    auto temporary = temporary_sibling_name(leaf);
    Fd file(::openat(parent.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
        error = error_text(errno);
        return nullptr;
    }
    keep_permissions_of(parent.get(), leaf, file.get());
    return std::unique_ptr<FileWriter>(
        new FileWriter(std::move(parent), std::move(file), std::move(leaf), std::move(temporary), mode));
}

FileWriter::FileWriter(Fd parent, Fd file, std::string leaf, std::string temporary, Mode mode)
    : parent_(std::move(parent)), file_(std::move(file)), leaf_(std::move(leaf)), temporary_(std::move(temporary)),
      mode_(mode) {}

FileWriter::~FileWriter() {
    // The descriptor is closed before the temporary is unlinked. After a successful commit
    // temporary_ is empty, so nothing is removed.
    file_.reset();
    if (!temporary_.empty()) ::unlinkat(parent_.get(), temporary_.c_str(), 0);
}

std::string FileWriter::write(std::span<const std::uint8_t> bytes) {
    if (finished_) return "the file is closed";
    auto error = write_all(file_.get(), bytes);
    if (error.empty()) {
        written_ += bytes.size();
    } else {
        write_failed_ = true;
    }
    return error;
}

std::string FileWriter::commit() {
    if (finished_) return "the file is closed";
    finished_ = true;
    if (write_failed_) return "a write failed, so nothing was saved";
    if (::fsync(file_.get()) != 0) return error_text(errno);
    // release hands the descriptor to close, so file_ no longer owns it and cannot close it a
    // second time.
    if (::close(file_.release()) != 0) return error_text(errno);
    if (temporary_.empty()) return {};
    // rename replaces a link at the target itself, never what it points to.
    const unsigned flags = mode_ == Mode::CreateNew ? RENAME_NOREPLACE : 0;
    if (::renameat2(parent_.get(), temporary_.c_str(), parent_.get(), leaf_.c_str(), flags) != 0) {
        if (errno == EEXIST) return "the file exists";
        return errno == EISDIR ? "the path is a folder" : error_text(errno);
    }
    temporary_.clear();
    return {};
}

}  // namespace uvra::core
