#pragma once

#include <httplib.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace uvra::http {

void send_json(httplib::Response& response, int status, const nlohmann::json& body);
void send_error(httplib::Response& response, int status, std::string_view message);

// Arrays and objects inside one another, the body's own object included.
// Parsing copes with any depth, but copying, comparing and serializing a
// value recurse once per level: a few hundred kilobytes of "[" would
// overflow a request thread's stack. Real app state is a handful deep.
inline constexpr size_t kMaxJsonDepth = 64;

// The JSON object in the request body. An empty (or all-blank) body counts
// as `{}`: clients send `Content-Type: application/json` on bodiless POSTs
// and DELETEs. Anything that is not a JSON object, or that nests deeper than
// kMaxJsonDepth, throws HttpError 400.
nlohmann::json parse_json_body(const httplib::Request& request);

// The string member `name` of a parsed body; HttpError 400 naming the member
// when it is missing or not a string.
std::string string_member(const nlohmann::json& body, const std::string& name);

// As above, but a missing or null member gives nothing.
std::optional<std::string> optional_string_member(const nlohmann::json& body, const std::string& name);

}  // namespace uvra::http
