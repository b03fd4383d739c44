/*
 * Stores and reads tenant rows, one statement per method inside source_.run, binding Tenant fields
 * to numbered parameters in column order.
 */
#include "store/tenant_repository.hpp"

namespace uvra::store {

void TenantRepository::create(const Tenant& tenant) {
    source_.run([&](Connection& connection) {
        Statement insert(connection,
                         "INSERT INTO tenants (id, name, full_name, short_name, stock_code, balance_cents, input_tokens,"
                         " output_tokens, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        // The optional name fields go through the optional bind overload, so an empty one is
        // stored as NULL.
        insert.bind(1, tenant.id)
            .bind(2, tenant.name)
            .bind(3, tenant.full_name)
            .bind(4, tenant.short_name)
            .bind(5, tenant.stock_code)
            .bind(6, tenant.balance_cents)
            .bind(7, tenant.input_tokens)
            .bind(8, tenant.output_tokens)
            .bind(9, tenant.created_at_ms)
            .run();
    });
}

std::optional<Tenant> TenantRepository::find_by_id(std::string_view id) {
    return source_.run([&](Connection& connection) -> std::optional<Tenant> {
        Statement query(connection,
                        "SELECT id, name, full_name, short_name, stock_code, balance_cents, input_tokens, output_tokens,"
                        " created_at FROM tenants WHERE id = ?1");
        query.bind(1, id);
        // No row means no tenant has this id.
        if (!query.step()) return std::nullopt;
        Tenant tenant;
        tenant.id = query.column_text(0);
        tenant.name = query.column_text(1);
        // NULL in these columns reads back as nullopt, mirroring how create stored an empty
        // optional.
        tenant.full_name = query.column_optional_text(2);
        tenant.short_name = query.column_optional_text(3);
        tenant.stock_code = query.column_optional_text(4);
        tenant.balance_cents = query.column_int(5);
        tenant.input_tokens = query.column_int(6);
        tenant.output_tokens = query.column_int(7);
        tenant.created_at_ms = query.column_int(8);
        return tenant;
    });
}

bool TenantRepository::set_balance(std::string_view id, int64_t balance_cents) {
    return source_.run([&](Connection& connection) {
        Statement update(connection, "UPDATE tenants SET balance_cents = ?2 WHERE id = ?1");
        update.bind(1, id).bind(2, balance_cents).run();
        // The update matches on id alone, so 1 means the tenant existed and 0 means no row
        // matched.
        return connection.changes() == 1;
    });
}

}  // namespace uvra::store
