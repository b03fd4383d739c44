#pragma once

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "files/confined_path.hpp"

namespace uvra::http {

// The page folder of the web build (and the SDK files app frames load),
// served read-only for GET and HEAD.
class PageFiles {
public:
    // Throws std::runtime_error if `root` is not an existing folder.
    explicit PageFiles(const std::filesystem::path& root);

    // The file a raw (still encoded) request path names: "/" is
    // "/index.html"; otherwise the path itself, then the path + ".html", then
    // the path + "/index.html". Nothing for a hostile path, a missing file or
    // anything that resolves outside the folder.
    std::optional<std::filesystem::path> find(std::string_view raw_path) const;

    // Answers the file, or a JSON 404.
    void serve(const httplib::Request& request, httplib::Response& response) const;

private:
    files::ConfinedRoot root_;
};

}  // namespace uvra::http
