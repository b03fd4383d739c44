#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace uvra::store {

struct Tenant {
    // Equal to the id of the tenant's first administrator: clients use the
    // administrator id they are handed as the tenant id.
    std::string id;
    std::string name;
    std::optional<std::string> full_name;
    std::optional<std::string> short_name;
    std::optional<std::string> stock_code;
    int64_t balance_cents = 0;
    int64_t input_tokens = 0;
    int64_t output_tokens = 0;
    int64_t created_at_ms = 0;
};

class TenantRepository {
public:
    explicit TenantRepository(ConnectionSource source) : source_(source) {}

    void create(const Tenant& tenant);
    std::optional<Tenant> find_by_id(std::string_view id);
    // Returns false when no such tenant exists.
    bool set_balance(std::string_view id, int64_t balance_cents);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store
