#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace uvra::store {

// A file an app keeps for one user.
struct Document {
    std::string id;
    std::string owner_id;
    std::string plugin;     // the app it was made through; empty for the page's own form
    std::string filename;   // a safe name for answers; never used as a path
    std::string mime_type;  // determined by the service when it was stored
    int64_t size = 0;
    int64_t created_at_ms = 0;
};

class DocumentRepository {
public:
    explicit DocumentRepository(ConnectionSource source) : source_(source) {}

    void insert(const Document& document);
    std::optional<Document> find(std::string_view id);
    // False when there was no such document.
    bool remove(std::string_view id);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store
