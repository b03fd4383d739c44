#include "http/json.hpp"

#include <algorithm>

#include "http/error.hpp"

namespace uvra::http {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Whether `text` opens more than `limit` arrays and objects inside one
// another. Brackets inside strings do not count. Only valid JSON needs an
// exact answer: anything else is refused by the parser whatever this says.
bool nests_deeper_than(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // an escaped quote does not end the string
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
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
    // Refused before parsing, so that no value too deep to handle ever exists.
    if (nests_deeper_than(request.body, kMaxJsonDepth)) {
        throw HttpError(400, "JSON body nested too deeply (limit " + std::to_string(kMaxJsonDepth) + " levels)");
    }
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
