/*
 * Adds up the sizes of regular files below a folder without following links or entering folders it
 * may not read. A listing error ends the walk and keeps the partial sum.
 */
#include "workspace/usage.hpp"

namespace uvra::workspace {

uintmax_t bytes_below(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    uintmax_t total = 0;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) return 0;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code entry_error;
        // is_regular_file follows a link, so the is_symlink test keeps linked files out of the
        // sum.
        if (it->is_regular_file(entry_error) && !it->is_symlink(entry_error)) {
            const uintmax_t size = it->file_size(entry_error);
            if (!entry_error) total += size;
        }
    }
    return total;
}

}  // namespace uvra::workspace
