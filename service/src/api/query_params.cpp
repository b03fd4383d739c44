/*
 * Reads whole-number query parameters, answering 400 with the parameter's name for text that is
 * not one.
 */
#include "api/query_params.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "http/error.hpp"

namespace uvra::api {

std::optional<int64_t> integer_param(const httplib::Request& request, const char* name) {
    const std::string text = request.get_param_value(name);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    // from_chars takes a leading minus but no plus or spaces; trailing text and values beyond
    // int64 both fail, so "12abc" and "99999999999999999999" are 400.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw http::HttpError(400, std::string("参数 ") + name + " 必须是整数");
    }
    return value;
}

int limit_param(const httplib::Request& request, int fallback, int max) {
    const auto limit = integer_param(request, "limit");
    if (!limit) return fallback;
    // limit=0 gives 1; limit=500 with max 50 gives 50.
    return static_cast<int>(std::clamp<int64_t>(*limit, 1, max));
}

}  // namespace uvra::api
