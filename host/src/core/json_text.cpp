/*
 * Produces the literal by serialising the text with nlohmann::json, whose dump throws type_error
 * on invalid UTF-8.
 */
#include "core/json_text.hpp"

#include <nlohmann/json.hpp>

namespace uvra::core {

std::optional<std::string> json_string_literal(std::string_view text) {
    try {
        return nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;
    }
}

}  // namespace uvra::core
