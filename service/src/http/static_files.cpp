#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/content_type.hpp"
#include "http/file_response.hpp"
#include "http/json.hpp"
#include "http/url.hpp"

namespace uvra::http {

namespace {

bool names_regular_file(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

// Reads the file at a path that is already canonical and confined. The final
// component is opened without following links and checked again after
// opening, so a file swapped for a link or a FIFO in between is refused
// rather than followed or blocked on.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the file shrank while being read
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

PageFiles::PageFiles(const std::filesystem::path& root) : root_(root) {}

std::optional<std::filesystem::path> PageFiles::find(std::string_view raw_path) const {
    const auto decoded = percent_decode(raw_path);
    if (!decoded) return std::nullopt;
    const auto segments = files::safe_segments(*decoded);
    if (!segments) return std::nullopt;

    std::vector<std::vector<std::string>> candidates;
    if (!segments->empty()) {
        candidates.push_back(*segments);
        auto with_html = *segments;
        with_html.back() += ".html";
        candidates.push_back(std::move(with_html));
    }
    auto with_index = *segments;
    with_index.emplace_back("index.html");
    candidates.push_back(std::move(with_index));

    for (const auto& candidate : candidates) {
        if (auto resolved = root_.resolve(candidate); resolved && names_regular_file(*resolved)) return resolved;
    }
    return std::nullopt;
}

void PageFiles::serve(const httplib::Request& request, httplib::Response& response) const {
    const auto file = find(target_path(request.target));
    std::optional<std::string> bytes;
    if (file) bytes = read_file(*file);
    if (!bytes) {
        send_error(response, 404, "not found");
        return;
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    // Page files change with every build; make browsers revalidate.
    response.set_header("Cache-Control", "no-cache");
    send_file_bytes(request, response, std::move(*bytes), content_type_for(*file));
}

}  // namespace uvra::http
