/*
 * Implements PdfCache. A key joins the SHA-256 hex of the input bytes with a checked extension,
 * and each entry is the file dir_/<key>.pdf. keys_ keeps the least-recently-used order under
 * mutex_. The constructor rebuilds that order from the files' modification times, and find
 * refreshes a hit's time so the order survives restarts. store writes first, then evicts from the
 * front until at most max_entries_ remain; disk errors are swallowed throughout.
 */
#include "preview/pdf_cache.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "files/attachment_folder.hpp"

namespace uvra::preview {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".pdf";

// One to eight lower-case ASCII letters or digits: "xlsx" passes, while "XLSX", "tar.gz" and ""
// make key_for throw. This keeps "/" and ".." out of entry names.
bool plain_extension(std::string_view extension) {
    return !extension.empty() && extension.size() <= 8 && std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    });
}

}  // namespace

PdfCache::PdfCache(fs::path dir, std::size_t max_entries) : dir_(std::move(dir)), max_entries_(max_entries) {
    std::error_code error;
    // Errors are ignored: a folder that cannot be created or listed gives an empty order, after
    // which reads miss and writes fail quietly.
    fs::create_directories(dir_, error);
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    for (fs::directory_iterator it(dir_, error), end; !error && it != end; it.increment(error)) {
        std::error_code unknown_time;  // sorts first, as the oldest
        if (it->path().extension() == kSuffix) found.emplace_back(it->last_write_time(unknown_time), it->path().stem());
    }
    // Pairs sort by time, then by key, so the oldest file becomes keys_.front(), the first to be
    // evicted.
    std::sort(found.begin(), found.end());
    for (auto& [time, key] : found) keys_.push_back(std::move(key));
}

std::string PdfCache::key_for(std::string_view bytes, std::string_view extension) {
    if (!plain_extension(extension)) throw std::invalid_argument("not a plain file extension");
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two hex digits per digest byte plus the NUL that sodium_bin2hex writes, leaving 64
    // characters, as in "<64 hex>-xlsx".
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();  // the terminating NUL
    return hex + "-" + std::string(extension);
}

fs::path PdfCache::entry(const std::string& key) const { return dir_ / (key + std::string(kSuffix)); }

void PdfCache::mark_used(const std::string& key) {
    // Removing the key before pushing it back keeps every key in keys_ once.
    keys_.remove(key);
    keys_.push_back(key);
}

std::optional<std::string> PdfCache::find(const std::string& key) {
    const fs::path file = entry(key);
    // The read runs without mutex_ held; a missing or unreadable file is a miss and leaves the
    // order untouched.
    std::optional<std::string> pdf = files::AttachmentFolder::read(file);
    if (pdf) {
        std::lock_guard lock(mutex_);
        mark_used(key);
        // For the order after a restart.
        std::error_code ignored;
        fs::last_write_time(file, fs::file_time_type::clock::now(), ignored);
    }
    return pdf;
}

void PdfCache::store(const std::string& key, std::string_view pdf) {
    try {
        files::AttachmentFolder::write(entry(key), pdf);
    } catch (const std::exception&) {
        return;  // a full or read-only disk costs the next request a conversion, no more
    }
    std::lock_guard lock(mutex_);
    // The key is marked only after its file was written.
    mark_used(key);
    // With max_entries_ 2 and keys [a, b], storing c gives [a, b, c]; a's file is then removed,
    // leaving [b, c]. A failed remove still drops the key.
    while (keys_.size() > max_entries_) {
        std::error_code ignored;
        fs::remove(entry(keys_.front()), ignored);
        keys_.pop_front();
    }
}

}  // namespace uvra::preview
