/*
 * Appends the literal verbatim between "window.UVRA_API_URL = " and ";", with no escaping of its
 * own.
 */
#include "core/startup_script.hpp"

namespace uvra::core {

std::string startup_script(std::string_view url_literal) {
    std::string script = "window.UVRA_API_URL = ";
    script += url_literal;
    script += ';';
    return script;
}

}  // namespace uvra::core
