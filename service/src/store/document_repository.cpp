/*
 * Writes, reads and deletes document metadata rows, one per document, through a ConnectionSource,
 * so each call either takes the database lock for itself or joins a unit of work the caller
 * already holds; the stored file bytes are not handled here.
 */
#include "store/document_repository.hpp"

namespace uvra::store {

void DocumentRepository::insert(const Document& d) {
    source_.run([&](Connection& connection) {
        Statement insert(connection,
                         "INSERT INTO documents (id, owner_id, plugin, filename, mime_type, size, created_at)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        insert.bind(1, d.id)
            .bind(2, d.owner_id)
            .bind(3, d.plugin)
            .bind(4, d.filename)
            .bind(5, d.mime_type)
            .bind(6, d.size)
            .bind(7, d.created_at_ms)
            .run();
    });
}

std::optional<Document> DocumentRepository::find(std::string_view id) {
    return source_.run([&](Connection& connection) -> std::optional<Document> {
        Statement query(connection,
                        "SELECT id, owner_id, plugin, filename, mime_type, size, created_at FROM documents WHERE id = ?1");
        query.bind(1, id);
        // An unknown id gives nullopt; the column indexes below must keep matching the order of
        // the SELECT list above.
        if (!query.step()) return std::nullopt;
        return Document{query.column_text(0), query.column_text(1), query.column_text(2), query.column_text(3),
                        query.column_text(4), query.column_int(5),  query.column_int(6)};
    });
}

bool DocumentRepository::remove(std::string_view id) {
    return source_.run([&](Connection& connection) {
        Statement remove(connection, "DELETE FROM documents WHERE id = ?1");
        remove.bind(1, id).run();
        // changes() is read inside the same unit of work, before another statement can run on the
        // shared connection, so it counts this DELETE; 0 means no document had the id.
        return connection.changes() > 0;
    });
}

}  // namespace uvra::store
