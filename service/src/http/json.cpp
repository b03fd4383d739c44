#include "http/json.hpp"

#include <algorithm>

#include "http/error.hpp"

namespace uvra::http {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

void send_json(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    // Replace rather than throw on invalid UTF-8 that came in from a request
    // or a file name: an answer must always be producible.
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJsonType);
}

void send_error(httplib::Response& response, int status, std::string_view message) {
    send_json(response, status, nlohmann::json{{"error", std::string(message)}});
}

nlohmann::json parse_json_body(const httplib::Request& request) {
    if (is_blank(request.body)) return nlohmann::json::object();
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) throw HttpError(400, "invalid JSON body");
    if (!body.is_object()) throw HttpError(400, "JSON body must be an object");
    return body;
}

std::string string_member(const nlohmann::json& body, const std::string& name) {
    auto value = optional_string_member(body, name);
    if (!value) throw HttpError(400, "missing field '" + name + "'");
    return std::move(*value);
}

std::optional<std::string> optional_string_member(const nlohmann::json& body, const std::string& name) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw HttpError(400, "field '" + name + "' must be a string");
    return found->get<std::string>();
}

}  // namespace uvra::http
