/*
 * Writes attachment metadata rows and reads one back by conversation and id. insert binds the
 * Attachment fields in struct order, and find reads the same seven columns back in that order.
 */
#include "store/attachment_repository.hpp"

namespace uvra::store {

void AttachmentRepository::insert(const Attachment& a) {
    source_.run([&](Connection& connection) {
        Statement insert(connection,
                         "INSERT INTO attachments (id, conversation_id, uploader_id, filename, mime_type, size, created_at)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        insert.bind(1, a.id)
            .bind(2, a.conversation_id)
            .bind(3, a.uploader_id)
            .bind(4, a.filename)
            .bind(5, a.mime_type)
            .bind(6, a.size)
            .bind(7, a.created_at_ms)
            .run();
    });
}

std::optional<Attachment> AttachmentRepository::find(std::string_view conversation_id, std::string_view id) {
    return source_.run([&](Connection& connection) -> std::optional<Attachment> {
        Statement query(connection,
                        "SELECT id, conversation_id, uploader_id, filename, mime_type, size, created_at"
                        " FROM attachments WHERE conversation_id = ?1 AND id = ?2");
        // Both ids must match, so an attachment id used with another conversation's id yields
        // nothing.
        query.bind(1, conversation_id).bind(2, id);
        if (!query.step()) return std::nullopt;
        // Columns 5 and 6 come back as integers for size and created_at_ms; the brace order must
        // follow the struct's field order.
        return Attachment{query.column_text(0), query.column_text(1), query.column_text(2), query.column_text(3),
                          query.column_text(4),  query.column_int(5),  query.column_int(6)};
    });
}

}  // namespace uvra::store
