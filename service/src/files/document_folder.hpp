#pragma once

#include <filesystem>
#include <string_view>

namespace uvra::files {

// Where the bytes of documents are kept: <data>/documents/<document id>.
// The name is an id the service issued (checked: files/issued_id.hpp);
// nothing a client sends becomes part of a path.
class DocumentFolder {
public:
    explicit DocumentFolder(const std::filesystem::path& data_dir) : root_(data_dir / "documents") {}

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path file(std::string_view id) const;

private:
    std::filesystem::path root_;
};

}  // namespace uvra::files
