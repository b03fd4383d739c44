#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/path_walk.hpp"

namespace uvra::core {

// A file written piece by piece, such as a download streamed to disk, on a
// path that was resolved and checked (see file_access.hpp). A new or
// replaced file is written under a temporary name beside it and renamed
// over the path by commit(), so a reader sees the old file or the whole new
// one, and a writer dropped without commit() leaves nothing behind. An
// appending or truncating writer writes the file itself. Not thread-safe: one caller at
// a time.
class FileWriter {
public:
    enum class Mode {
        Replace,    // creates the file or replaces it whole
        CreateNew,  // like Replace, but refuses a path that exists
        Append,     // creates the file or adds to its end
        // Creates the file or empties it, then writes it in place: for a
        // caller that cannot commit, whose bytes must still reach the file.
        Truncate,
        CreateNewInPlace,  // Truncate's counterpart of CreateNew
    };

    // Null with `error` set when the file cannot be written.
    static std::unique_ptr<FileWriter> open(const std::string& path, Mode mode, std::string& error);

    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();

    std::string write(std::span<const std::uint8_t> bytes);
    // Makes what was written durable and visible at the path; after it, or
    // after it failed, the writer takes no more bytes. After a failed write
    // it refuses: a file with a hole in it is not what the caller wrote.
    std::string commit();
    std::uint64_t written() const { return written_; }

private:
    FileWriter(Fd parent, Fd file, std::string leaf, std::string temporary, Mode mode);

    Fd parent_;
    Fd file_;
    std::string leaf_;
    std::string temporary_;  // empty when writing in place
    Mode mode_;
    std::uint64_t written_ = 0;
    bool finished_ = false;
    bool write_failed_ = false;
};

}  // namespace uvra::core
