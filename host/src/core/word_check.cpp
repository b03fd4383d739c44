#include "core/word_check.hpp"

#include <sys/stat.h>

#include <string>

namespace uvra::core {

bool path_metadata_readable(const char* path) noexcept {
    if (path == nullptr) return false;
    struct stat info {};
    return ::stat(path, &info) == 0;
}

bool check_word_installed() noexcept {
    static const std::string path(kWordApplicationPath);
    return path_metadata_readable(path.c_str());
}

}  // namespace uvra::core
