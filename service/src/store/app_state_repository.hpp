#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace uvra::store {

// Whose state: a user, within the tenant scope the user is in (the tenant
// id, or the user's own id without tenant), for one app.
struct AppStateKey {
    std::string user_id;
    std::string tenant_scope;
    std::string app_id;
};

// One JSON object per key, stored as its serialized text; what the text
// means is the caller's business.
class AppStateRepository {
public:
    explicit AppStateRepository(ConnectionSource source) : source_(source) {}

    std::optional<std::string> find(const AppStateKey& key);
    void save(const AppStateKey& key, std::string_view json_text, int64_t now_ms);
    void remove(const AppStateKey& key);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store
