#include "api/routes.hpp"

#include "api/health.hpp"

namespace uvra::api {

http::Router make_router(store::Database& database) {
    http::Router router;
    register_health_routes(router, database);
    return router;
}

}  // namespace uvra::api
