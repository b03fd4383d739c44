/*
 * Finds the caller of a request from its access token and maps sign-in refusals to HTTP answers.
 * require_caller goes through access_token, which prefers the bearer header and falls back to the
 * token query parameter on GET and HEAD only. answering_auth_errors wraps a handler so an
 * AuthError it throws leaves as the HttpError built by to_http_error.
 */
#include "api/request_auth.hpp"

#include <strings.h>

#include <algorithm>

#include "http/error.hpp"

namespace uvra::api {

namespace {

std::string bearer_token(const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view kScheme = "Bearer ";
    // The scheme name is case-insensitive.
    if (header.size() <= kScheme.size() || ::strncasecmp(header.c_str(), kScheme.data(), kScheme.size()) != 0) {
        return {};
    }
    return header.substr(kScheme.size());
}

int status_for(auth::AuthError::Reason reason) {
    using Reason = auth::AuthError::Reason;
    switch (reason) {
        case Reason::InvalidCredentials:
        case Reason::InvalidRefreshToken: return 401;
        case Reason::TooManyAttempts:
        case Reason::RefreshRateLimited: return 429;
        case Reason::AlreadyInitialized:
        case Reason::UsernameTaken: return 409;
        case Reason::InvalidUsername:
        case Reason::InvalidTenant:
        case Reason::WeakPassword: return 400;
        // Not 401: that would make the client refresh and send it again.
        case Reason::WrongPassword: return 403;
    }
    // Reached only for a reason value outside the listed cases.
    return 400;
}

}  // namespace

std::string access_token(const httplib::Request& request) {
    std::string token = bearer_token(request);
    // A header token wins; the query parameter is read only when the header gave none.
    if (token.empty() && (request.method == "GET" || request.method == "HEAD")) {
        token = request.get_param_value("token");
    }
    return token;
}

Caller require_caller(const ApiContext& api, const httplib::Request& request) {
    // Needs both a token the auth service accepts and a stored user for it, so a valid token whose
    // user is gone is also 401.
    if (auto identity = api.auth.authenticate(access_token(request))) {
        if (auto user = store::UserRepository(api.database).find_by_id(identity->user_id)) {
            return {std::move(*identity), std::move(*user)};
        }
    }
    throw http::HttpError(401, kNotSignedIn);
}

http::HttpError to_http_error(const auth::AuthError& error) {
    http::HttpError::Headers headers;
    if (const auto wait = error.retry_after()) {
        // The wait's count in thousandths, rounded up to whole seconds with a floor of 1: 1500
        // gives 2, 1 gives 1, 0 gives 1.
        const auto seconds = std::max<long long>(1, (wait->count() + 999) / 1000);
        headers.emplace_back("Retry-After", std::to_string(seconds));
    }
    return http::HttpError(status_for(error.reason()), error.what(), std::move(headers));
}

http::Handler answering_auth_errors(http::Handler handler) {
    return [handler = std::move(handler)](http::RequestContext& context) {
        try {
            handler(context);
        } catch (const auth::AuthError& error) {
            throw to_http_error(error);
        }
    };
}

}  // namespace uvra::api
