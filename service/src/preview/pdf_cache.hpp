#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace uvra::preview {

// Finished previews on disk, one file per input: "<SHA-256 of the input
// bytes>-<extension>.pdf". The same bytes read as another kind of file
// convert differently, hence the extension in the name. Entries are
// replaced whole (a reader never sees half a file); beyond `max_entries`
// the least recently used go (the order is kept in memory; after a restart
// it starts from the files' times). Safe to use from several threads. The cache is an optimisation: a file it
// cannot read or write is a miss, never an error.
class PdfCache {
public:
    PdfCache(std::filesystem::path dir, std::size_t max_entries);

    // `extension` must be lower-case letters and digits only.
    static std::string key_for(std::string_view bytes, std::string_view extension);

    std::optional<std::string> find(const std::string& key);
    void store(const std::string& key, std::string_view pdf);

private:
    std::filesystem::path entry(const std::string& key) const;
    // Moves `key` to the most recent end; the caller holds mutex_.
    void mark_used(const std::string& key);

    std::filesystem::path dir_;
    std::size_t max_entries_;
    std::mutex mutex_;
    std::list<std::string> keys_;  // least recently used first
};

}  // namespace uvra::preview
