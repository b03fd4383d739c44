#include "http/file_response.hpp"

#include <algorithm>
#include <charconv>

#include "http/json.hpp"

namespace uvra::http {

namespace {

std::optional<size_t> parse_number(std::string_view text) {
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeRequest parse_range(std::string_view header, size_t size) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return {};
    const std::string_view range_text = header.substr(kUnit.size());
    const size_t dash = range_text.find('-');
    if (dash == std::string_view::npos || range_text.find(',') != std::string_view::npos) return {};
    const std::string_view first_text = range_text.substr(0, dash);
    const std::string_view last_text = range_text.substr(dash + 1);
    const RangeRequest unsatisfiable{RangeRequest::Kind::Unsatisfiable, {}};

    if (first_text.empty()) {  // "-n": the last n bytes
        const auto suffix = parse_number(last_text);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return unsatisfiable;
        const size_t length = std::min(*suffix, size);
        return {RangeRequest::Kind::Part, {size - length, size - 1}};
    }
    const auto first = parse_number(first_text);
    if (!first) return {};
    std::optional<size_t> last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        last = parse_number(last_text);
        if (!last || *last < *first) return {};
    }
    if (*first >= size) return unsatisfiable;
    return {RangeRequest::Kind::Part, {*first, std::min(*last, size - 1)}};
}

void send_file_bytes(const httplib::Request& request, httplib::Response& response, std::string bytes,
                     std::string_view content_type) {
    const size_t size = bytes.size();
    const RangeRequest range = parse_range(request.get_header_value("Range"), size);
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind == RangeRequest::Kind::Unsatisfiable) {
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        send_error(response, 416, "range not satisfiable");
        return;
    }
    response.set_header("Content-Type", std::string(content_type));
    if (range.kind == RangeRequest::Kind::Part) {
        const auto [first, last] = range.range;
        response.status = 206;
        response.set_header("Content-Range",
                            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        response.body = bytes.substr(first, last - first + 1);
        return;
    }
    response.status = 200;
    response.body = std::move(bytes);
}

}  // namespace uvra::http
