/*
 * Path operations on text alone, in POSIX style. fold splits on '/', drops empty and "." parts and
 * settles ".." against the parts kept; normalize, join and resolve build on it. dirname, basename
 * and extname scan the text directly.
 */
#include "core/posix_path.hpp"

#include <vector>

namespace uvra::core::posix_path {
namespace {

// The components of `path` with "." and ".." folded. A relative path keeps
// the ".." that climb above its start; an absolute one cannot climb above "/".
std::string fold(std::string_view path, bool absolute) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    // The `<=` lets the last part after the final '/' be read; a trailing '/' yields one empty
    // part, which is skipped.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." cancels a kept name but not another "..": relative "a/../../b" gives "../b",
            // while in "/../x" the ".." is dropped and the result is "/x".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string folded;
    for (const auto part : kept) {
        if (!folded.empty()) folded += '/';
        folded += part;
    }
    return folded;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    auto folded = fold(path, absolute);
    // Example: "a/.." folds to nothing and becomes "."; "/" folds to nothing and returns "/".
    if (folded.empty() && !absolute) folded = ".";
    // "x//y/./" becomes "x/y/"; for "/" nothing is left, so no second '/' is added.
    if (!folded.empty() && path.back() == '/') folded += '/';
    return absolute ? "/" + folded : folded;
}

std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    // The joined text is normalized: ["a", "", "../b"] gives "b".
    return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
    std::string joined;
    bool absolute = false;
    // Walks from the right, prepending each part, and stops after the first absolute one: ["/x",
    // "y", "/z", "w"] gives "/z/w/" before folding.
    for (auto part = parts.rbegin(); part != parts.rend() && !absolute; ++part) {
        if (part->empty()) continue;
        joined = *part + "/" + joined;
        absolute = is_absolute(*part);
    }
    if (!absolute) {
        // `cwd` is put in front only when no part was absolute; a relative `cwd` leaves the result
        // relative.
        joined = std::string(cwd) + "/" + joined;
        absolute = is_absolute(cwd);
    }
    const auto folded = fold(joined, absolute);
    if (absolute) return "/" + folded;
    return folded.empty() ? "." : folded;
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    // The separator run before the last component, trailing separators aside.
    std::size_t end = std::string_view::npos;
    bool in_trailing_separators = true;
    // Index 0 is left to `rooted`. Example "/usr/lib/": the trailing '/' is skipped, then the '/'
    // before "lib" sets end, giving "/usr". "/a" finds no separator and gives "/"; "a" gives ".".
    for (std::size_t i = path.size() - 1; i >= 1; --i) {
        if (path[i] == '/') {
            if (!in_trailing_separators) {
                end = i;
                break;
            }
        } else {
            in_trailing_separators = false;
        }
    }
    if (end == std::string_view::npos) return rooted ? "/" : ".";
    // POSIX leaves a leading "//" to the system; it is kept as written.
    if (rooted && end == 1) return "//";
    while (end > 1 && path[end - 1] == '/') --end;
    return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view suffix) {
    auto end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // "/" trims to nothing and gives ""; "a/b//" gives "b".
    const auto slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
    const auto start = slash == std::string_view::npos ? 0 : slash + 1;
    auto base = path.substr(start, end - start);
    // The suffix is removed only from a longer base: basename(".html", ".html") stays ".html".
    if (!suffix.empty() && base.size() > suffix.size() && base.ends_with(suffix)) {
        base.remove_suffix(suffix.size());
    }
    return std::string(base);
}

std::string extname(std::string_view path) {
    const auto base = basename(path);
    const auto dot = base.rfind('.');
    // ".bashrc" has its dot at 0 and no extension; "a.tar.gz" gives ".gz", "a." gives ".". ".."
    // has its last dot at 1, hence its own test.
    if (dot == std::string::npos || dot == 0 || base == "..") return "";
    return base.substr(dot);
}

}  // namespace uvra::core::posix_path
