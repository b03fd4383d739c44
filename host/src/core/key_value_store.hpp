#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace uvra::core {

// True for a store file name the page may use: one plain file name in the
// app's data folder ("credentials.json"), never a path, never hidden.
bool is_valid_store_name(std::string_view name);

// A JSON object kept in one file. Changes live in memory until save().
class KeyValueStore {
public:
    // Reads the file; a missing file is an empty store. A file that is not
    // a JSON object is refused rather than silently replaced on the next
    // save. Returns the error text on failure.
    static std::optional<std::string> open(const std::filesystem::path& file, KeyValueStore& out);

    const nlohmann::json* get(std::string_view key) const;
    // What the page's get() receives: {"value": v} for a stored key, {} for
    // a missing one. JSON has no undefined, and a stored null must stay
    // distinct from a key that is not there; the shell API unwraps it.
    nlohmann::json get_answer(std::string_view key) const;
    void set(const std::string& key, nlohmann::json value);
    bool erase(const std::string& key);
    // Replaces the file atomically, readable by its owner only.
    std::optional<std::string> save() const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace uvra::core
