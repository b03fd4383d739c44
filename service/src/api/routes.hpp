#pragma once

#include "http/router.hpp"
#include "store/database.hpp"

namespace uvra::api {

// Every area of the API, in the order its routes are tried.
http::Router make_router(store::Database& database);

}  // namespace uvra::api
