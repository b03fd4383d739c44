#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvra::core {

// Each origin that receives the shell API gets a random key of its own for
// this run, held only in that origin's copy of the script. The key a
// message carries, not the address the window shows, tells which origin is
// calling: the window's address moves to a requested page as soon as that
// load starts, while the document still shown may go on calling until it
// unloads.
class CallerKeys {
public:
    struct Entry {
        std::string origin;
        std::string key;
    };

    // A fresh random key for each origin.
    static CallerKeys generate(const std::vector<std::string>& origins);

    // Throws std::invalid_argument when an origin or a key is empty or
    // appears twice: one key must name exactly one origin.
    explicit CallerKeys(std::vector<Entry> entries);

    const std::vector<Entry>& entries() const { return entries_; }

    // The origin whose key `key` is, or nothing. Every key is compared
    // whole, in a time that does not depend on where the texts differ.
    std::optional<std::string_view> origin_for(std::string_view key) const noexcept;

private:
    std::vector<Entry> entries_;
};

}  // namespace uvra::core
