#pragma once

#include <string_view>

namespace uvra {

// Page-side scripts of the host, compiled in from host/js.
std::string_view shell_api_script_template();
std::string_view link_interceptor_script();

}  // namespace uvra
