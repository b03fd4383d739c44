/*
 * Keeps one JSON object in memory, loaded from a single file and written back to it whole. open
 * resets the store to an empty object and the given path, then fills it from the file if one
 * exists. get, get_answer, set and erase change only the in-memory object. Nothing reaches the
 * disk until save, which writes the whole object through write_file_atomically.
 */
#include "core/key_value_store.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/atomic_file.hpp"

namespace uvra::core {

bool is_valid_store_name(std::string_view name) {
    // Accepts 1 to 128 characters drawn from letters, digits, '.', '_' and '-', not starting with
    // '.': "data.json" passes, while ".env" and "a/b" fail.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return name != "." && name != "..";
}

std::optional<std::string> KeyValueStore::open(const std::filesystem::path& file, KeyValueStore& out) {
    out.file_ = file;
    out.values_ = nlohmann::json::object();
    std::error_code error;
    // out is reset before this check, so a missing file leaves an empty object with file_ already
    // set, and a later save creates the file.
    if (!std::filesystem::exists(file, error)) {
        if (error) return "cannot read " + file.filename().string() + ": " + error.message();
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return "cannot read " + file.filename().string();
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Parsing with exceptions off gives a discarded value for bad JSON instead of throwing, so
    // both a broken file and valid JSON that is not an object end in the same error text.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return "the store file " + file.filename().string() + " is damaged";
    }
    out.values_ = std::move(parsed);
    return std::nullopt;
}

const nlohmann::json* KeyValueStore::get(std::string_view key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : &*found;
}

nlohmann::json KeyValueStore::get_answer(std::string_view key) const {
    auto answer = nlohmann::json::object();
    if (const auto* value = get(key)) answer["value"] = *value;
    return answer;
}

void KeyValueStore::set(const std::string& key, nlohmann::json value) { values_[key] = std::move(value); }

bool KeyValueStore::erase(const std::string& key) { return values_.erase(key) > 0; }

std::optional<std::string> KeyValueStore::save() const {
    return write_file_atomically(file_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace uvra::core
