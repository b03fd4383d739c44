/*
 * Answers GET /health with status ok and whether a super admin already exists, checked anew on
 * every request.
 */
#include "api/health.hpp"

#include "http/json.hpp"
#include "store/user_repository.hpp"

namespace uvra::api {

void register_health_routes(http::Router& router, store::Database& database) {
    // Captures the database by reference, so the database must outlive the router.
    router.get("/health", [&database](http::RequestContext& context) {
        const bool initialized = store::UserRepository(database).has_super_admin();
        http::send_json(context.response, 200, {{"status", "ok"}, {"initialized", initialized}});
    });
}

}  // namespace uvra::api
