/*
 * Stores, reads and deletes one serialized JSON text per (user, tenant scope, app) key in the
 * app_state table. Each method runs one statement on the connection that source_.run hands it,
 * matching the same three key columns.
 */
#include "store/app_state_repository.hpp"

namespace uvra::store {

std::optional<std::string> AppStateRepository::find(const AppStateKey& key) {
    return source_.run([&](Connection& connection) -> std::optional<std::string> {
        Statement query(connection,
                        "SELECT data FROM app_state WHERE user_id = ?1 AND tenant_scope = ?2 AND app_id = ?3");
        query.bind(1, key.user_id).bind(2, key.tenant_scope).bind(3, key.app_id);
        // No row means nothing was saved under this key, or it was removed since.
        if (!query.step()) return std::nullopt;
        return query.column_text(0);
    });
}

void AppStateRepository::save(const AppStateKey& key, std::string_view json_text, int64_t now_ms) {
    source_.run([&](Connection& connection) {
        // ON CONFLICT turns a second save for the same key into an update of data and updated_at,
        // so one row per key remains.
        Statement upsert(connection,
                         "INSERT INTO app_state (user_id, tenant_scope, app_id, data, updated_at)"
                         " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (user_id, tenant_scope, app_id)"
                         " DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at");
        upsert.bind(1, key.user_id).bind(2, key.tenant_scope).bind(3, key.app_id).bind(4, json_text).bind(5, now_ms).run();
    });
}

void AppStateRepository::remove(const AppStateKey& key) {
    source_.run([&](Connection& connection) {
        Statement remove(connection, "DELETE FROM app_state WHERE user_id = ?1 AND tenant_scope = ?2 AND app_id = ?3");
        remove.bind(1, key.user_id).bind(2, key.tenant_scope).bind(3, key.app_id).run();
    });
}

}  // namespace uvra::store
