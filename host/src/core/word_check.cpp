/*
 * Answers whether stat can read a path's metadata; a null path or any stat failure gives false.
 */
#include "core/word_check.hpp"

#include <sys/stat.h>

namespace uvra::core {

bool check_word_installed(const char* application) noexcept {
    if (application == nullptr) return false;
    struct stat info {};
    return ::stat(application, &info) == 0;
}

}  // namespace uvra::core
