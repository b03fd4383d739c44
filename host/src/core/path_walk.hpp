#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace uvra::core {

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_;
};

std::string error_text(int error);

// Why a file with hard links elsewhere is neither read nor written in place.
inline constexpr const char* kSeveralNames = "the file has other names (hard links)";

// Owned copies of a path's components: each is handed to the kernel as a C string.
std::vector<std::string> components(const std::string& path);

// The folder holding the last component, reached from "/" without following
// a link, so a link swapped in after a path was checked is refused; `leaf`
// gets that last component. Errors for the root and for a relative path.
Fd open_parent(const std::string& path, std::string& leaf, std::string& error);

// A hidden, unique name beside `leaf` for a file that is renamed over it
// once complete.
std::string temporary_sibling_name(const std::string& leaf);

std::string write_all(int fd, std::span<const std::uint8_t> bytes);

// Gives the temporary `fd` the permissions of the file `leaf` in `parent`
// that it is to replace, so a private file stays private; nothing when
// there is no such file.
void keep_permissions_of(int parent, const std::string& leaf, int fd);

}  // namespace uvra::core
