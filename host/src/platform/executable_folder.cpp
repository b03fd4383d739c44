/*
 * Finds the executable's folder by reading the /proc/self/exe link; a failed read gives an empty
 * path.
 */
#include "platform/executable_folder.hpp"

#include <system_error>

namespace uvra::platform {

std::filesystem::path executable_folder() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
}

}  // namespace uvra::platform
