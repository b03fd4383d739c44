// Build-time generator of the page's asset table.
//
//   embed-assets <page-folder> <out.cpp> <out.bin> [function]
//
// `function` is the qualified name of the accessor to define
// (default uvra::core::page_assets), so tests can embed fixture folders.
// Walks the page folder, Brotli-compresses every file, lays the compressed
// bytes end to end in <out.bin> and writes <out.cpp>: the table of paths,
// offsets and sizes, ordered by a perfect hash, with the blob pulled in by
// the assembler (.incbin) so compiling megabytes of data costs nothing.

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/perfect_hash.hpp"

namespace fs = std::filesystem;
using uvra::core::hash_key;

namespace {

struct Entry {
    std::string key;  // "/js/main.js"
    std::vector<std::uint8_t> compressed;
    std::size_t size = 0;
    std::size_t offset = 0;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

BrotliEncoderMode mode_for(const std::string& key) {
    for (const char* ext : {".woff", ".woff2", ".ttf", ".eot"}) {
        if (key.ends_with(ext)) return BROTLI_MODE_FONT;
    }
    for (const char* ext : {".html", ".js", ".css", ".svg", ".json", ".map", ".txt"}) {
        if (key.ends_with(ext)) return BROTLI_MODE_TEXT;
    }
    return BROTLI_MODE_GENERIC;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw, BrotliEncoderMode mode) {
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) size = raw.size() + 1024;
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, raw.size(), raw.data(), &size,
                               out.data())) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::vector<Entry> collect(const fs::path& root) {
    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto name = it->path().filename().string();
        // Editor and system droppings (".DS_Store", ".swp") are not page files.
        if (!name.empty() && name.front() == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        Entry entry;
        entry.key = "/" + fs::relative(it->path(), root).generic_string();
        const auto raw = read_file(it->path());
        entry.size = raw.size();
        entry.compressed = compress(raw, mode_for(entry.key));
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return entries;
}

// Hash and displace: keys are grouped into buckets by one hash, then the
// largest buckets first each get the smallest seed that places all their
// keys in free slots. With as many buckets as keys this settles in
// microseconds for a page folder.
struct PerfectHash {
    std::vector<std::uint32_t> seeds;
    std::vector<std::size_t> slot_of;  // index into entries, per slot
};

PerfectHash build_perfect_hash(const std::vector<Entry>& entries) {
    const std::size_t n = entries.size();
    PerfectHash result;
    result.seeds.assign(n, 0);
    result.slot_of.assign(n, SIZE_MAX);
    std::vector<std::vector<std::size_t>> buckets(n);
    for (std::size_t i = 0; i < n; ++i) buckets[hash_key(0, entries[i].key) % n].push_back(i);

    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    std::vector<bool> taken(n, false);
    for (const std::size_t b : order) {
        const auto& keys = buckets[b];
        if (keys.empty()) break;
        for (std::uint32_t seed = 1;; ++seed) {
            if (seed == 0) throw std::runtime_error("no perfect hash seed found");
            std::vector<std::size_t> slots;
            bool fits = true;
            for (const std::size_t k : keys) {
                const std::size_t slot = hash_key(seed, entries[k].key) % n;
                if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                    fits = false;
                    break;
                }
                slots.push_back(slot);
            }
            if (!fits) continue;
            result.seeds[b] = seed;
            for (std::size_t j = 0; j < keys.size(); ++j) {
                taken[slots[j]] = true;
                result.slot_of[slots[j]] = keys[j];
            }
            break;
        }
    }
    return result;
}

std::string cpp_string_literal(const std::string& text) {
    std::ostringstream out;
    out << '"';
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c < 0x20 || c >= 0x7f) {
            // Octal escapes never swallow a following digit beyond three.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out << buf;
        } else {
            out << c;
        }
    }
    out << '"';
    return out.str();
}

std::string asm_string_literal(const std::string& text) {
    std::string out = "\\\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += "\\\\\\";
        out += c;
    }
    out += "\\\"";
    return out;
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: embed-assets <page-folder> <out.cpp> <out.bin> [function]\n";
        return 2;
    }
    try {
        const fs::path root = fs::canonical(argv[1]);
        const fs::path out_cpp = argv[2];
        const fs::path out_bin = fs::absolute(argv[3]);
        const std::string function = argc == 5 ? argv[4] : "uvra::core::page_assets";
        const auto split = function.rfind("::");
        if (split == std::string::npos || split == 0) throw std::runtime_error("the function name must be qualified");
        const std::string ns = function.substr(0, split);
        const std::string name = function.substr(split + 2);
        std::string blob_symbol = "uvra_assets_blob_";
        for (const char c : function) blob_symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        auto entries = collect(root);
        if (entries.empty()) throw std::runtime_error("the page folder " + root.string() + " holds no files");

        std::string blob;
        std::size_t raw_total = 0;
        for (auto& entry : entries) {
            entry.offset = blob.size();
            blob.append(entry.compressed.begin(), entry.compressed.end());
            raw_total += entry.size;
        }
        const auto hash = build_perfect_hash(entries);

        std::ostringstream cpp;
        cpp << "// Generated by embed-assets from the page folder; do not edit.\n"
            << "#include \"core/asset_table.hpp\"\n\n"
            << "#include <array>\n#include <cstdint>\n\n"
            << "// " << entries.size() << " files, " << raw_total << " bytes, " << blob.size()
            << " bytes compressed.\n"
            << "__asm__(\".section .rodata\\n\"\n"
            << "        \".balign 16\\n\"\n"
            << "        \"" << blob_symbol << ":\\n\"\n"
            << "        \".incbin " << asm_string_literal(out_bin.string()) << "\\n\"\n"
            << "        \".previous\\n\");\n"
            << "extern \"C\" const std::uint8_t " << blob_symbol << "[] __asm__(\"" << blob_symbol << "\");\n\n"
            << "namespace " << ns << " {\nnamespace {\n\n"
            << "using uvra::core::Asset;\nusing uvra::core::AssetTable;\n\n"
            << "const std::array<Asset, " << entries.size() << "> kAssets{{\n";
        for (const std::size_t index : hash.slot_of) {
            const auto& e = entries[index];
            cpp << "    {" << cpp_string_literal(e.key) << ", " << blob_symbol << " + " << e.offset << ", "
                << e.compressed.size() << ", " << e.size << "},\n";
        }
        cpp << "}};\n\nconstexpr std::array<std::uint32_t, " << hash.seeds.size() << "> kSeeds{{";
        for (std::size_t i = 0; i < hash.seeds.size(); ++i) {
            cpp << (i % 16 == 0 ? "\n    " : " ") << hash.seeds[i] << ",";
        }
        cpp << "\n}};\n\n}  // namespace\n\n"
            << "const AssetTable& " << name << "() {\n"
            << "    static const AssetTable table{kAssets, kSeeds};\n"
            << "    return table;\n}\n\n}  // namespace " << ns << "\n";

        write_file(out_bin, blob);
        write_file(out_cpp, cpp.str());
        std::cout << "embed-assets: " << entries.size() << " files, " << raw_total << " bytes -> " << blob.size()
                  << " bytes\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "embed-assets: " << error.what() << '\n';
        return 1;
    }
}
