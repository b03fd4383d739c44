#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace uvra::store {

struct Attachment {
    std::string id;
    std::string conversation_id;
    std::string uploader_id;
    std::string filename;   // as uploaded; never used as a path
    std::string mime_type;
    int64_t size = 0;
    int64_t created_at_ms = 0;
};

class AttachmentRepository {
public:
    explicit AttachmentRepository(ConnectionSource source) : source_(source) {}

    void insert(const Attachment& attachment);
    // Only an attachment of that very conversation: an id alone names none.
    std::optional<Attachment> find(std::string_view conversation_id, std::string_view id);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store
