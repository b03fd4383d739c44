/*
 * Reads up to three dot-separated decimal numbers: "1.2.3-rc1" gives {1, 2, 3}, "2.5" gives {2, 5,
 * 0}, and "1..2" gives {1, 0, 2}.
 */
#include "core/build_settings.hpp"

namespace uvra::core {

std::array<unsigned, 3> version_numbers(std::string_view version) {
    std::array<unsigned, 3> numbers{0, 0, 0};
    std::size_t part = 0;
    for (const char c : version) {
        if (c == '.') {
            if (++part == numbers.size()) break;
        } else if (c >= '0' && c <= '9') {
            numbers[part] = numbers[part] * 10 + static_cast<unsigned>(c - '0');
        } else {
            break;  // pre-release or build suffixes do not count
        }
    }
    return numbers;
}

}  // namespace uvra::core
