#pragma once

#include <httplib.h>

#include "api/context.hpp"
#include "auth/auth_error.hpp"
#include "http/error.hpp"
#include "http/router.hpp"
#include "store/user_repository.hpp"

namespace uvra::api {

struct Caller {
    auth::Identity identity;
    store::User user;
};

// What a refused access token is answered with (status 401).
inline constexpr const char* kNotSignedIn = "未登录或登录已过期";

// The access token the request presents: `Authorization: Bearer <token>` or,
// on GET and HEAD only, the `token` query parameter; empty when none.
std::string access_token(const httplib::Request& request);

// The signed-in caller, from `Authorization: Bearer <token>` or, on GET and
// HEAD only (links, images and event streams cannot set headers), from the
// `token` query parameter. HttpError 401 for a missing, unknown, expired or
// revoked token: 401 means nothing else, since clients answer it by
// refreshing.
Caller require_caller(const ApiContext& api, const httplib::Request& request);

// The HTTP answer for a refusal of the sign-in machinery: status, message,
// and Retry-After (whole seconds, rounded up) where it says when to come back.
http::HttpError to_http_error(const auth::AuthError& error);

// Runs `handler`, turning AuthError into the matching HTTP answer.
http::Handler answering_auth_errors(http::Handler handler);

}  // namespace uvra::api
