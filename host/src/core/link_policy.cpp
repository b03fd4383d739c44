#include "core/link_policy.hpp"

#include <regex>
#include <string>

namespace uvra::core {

bool is_openable_link(std::string_view target) {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", std::regex::ECMAScript);
    // "." does not match line breaks, so a link smuggling a second line is refused as a whole.
    const std::string text(target);
    return std::regex_match(text, pattern);
}

}  // namespace uvra::core
