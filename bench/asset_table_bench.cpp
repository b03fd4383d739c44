// The compiled-in page as the host serves it: what one request costs in
// lookup and Brotli decompression, what the table weighs compressed
// against raw, and, for scale, what reading the same files from the page
// folder costs (the web build's way).
//
//   uvra-asset-table-bench [--binary=PATH] [--stripped=PATH] [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset_table.hpp"

namespace {

using uvra::core::Asset;
using uvra::core::page_assets;

// Benchmarks report per request, so every group below is one list of paths.
enum class Kind { Html, Js, Css, Font, Other };
// Indexed by the underlying value of Kind, so its order must match the enum; the same names label
// the benchmark runs and key the by-type rows of the size table.
constexpr const char* kKindNames[] = {"html", "js", "css", "fonts", "other"};

// The size test comes first so that substr is never given a start past the end of the text.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The tests run in order, so the fonts-folder test wins over any extension: "/fonts/icons.svg" is
// a Font, "/fonts/icons.css" falls through to Css, and "/js/app.mjs" is Js. Matching is
// case-sensitive, so ".HTML" lands in Other.
Kind kind_of(std::string_view path) {
    // The icon font ships as woff2, woff, ttf, eot and svg in one folder;
    // its svg is a font, not a picture.
    if (path.find("/fonts/") != std::string_view::npos && !ends_with(path, ".css")) return Kind::Font;
    if (ends_with(path, ".html") || ends_with(path, ".htm")) return Kind::Html;
    if (ends_with(path, ".js") || ends_with(path, ".mjs")) return Kind::Js;
    if (ends_with(path, ".css")) return Kind::Css;
    if (ends_with(path, ".woff2") || ends_with(path, ".woff") || ends_with(path, ".ttf") || ends_with(path, ".eot"))
        return Kind::Font;
    // Everything without a listed extension, such as pictures, JSON or source maps.
    return Kind::Other;
}

// The search starts at 1 to step over the leading slash: "/js/main.js" gives "/js/", and
// "/index.html" has no second slash and gives "/ (root)".
std::string top_folder(std::string_view path) {
    const auto slash = path.find('/', 1);
    return slash == std::string_view::npos ? std::string("/ (root)") : std::string(path.substr(0, slash + 1));
}

// A negative kind selects every asset; otherwise it is compared with the Kind value. The pointers
// point into the span of page_assets(), which this file uses as data that lives for the whole run.
std::vector<const Asset*> assets_of(int kind) {
    std::vector<const Asset*> out;
    for (const Asset& asset : page_assets().assets) {
        if (kind < 0 || static_cast<int>(kind_of(asset.path)) == kind) out.push_back(&asset);
    }
    return out;
}

// Time per request, as the counter's inverse rate.
void per_request(benchmark::State& state, std::size_t requests, std::size_t bytes = 0) {
    // Totals over all iterations, because `requests` and `bytes` are counts for a single pass of
    // the inner loop.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * requests));
    if (bytes > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // The rate flag multiplies `requests` by the iteration count and divides by the elapsed time,
    // and kInvert turns that into seconds per request: 100 requests per pass, 1000 passes in 0.5 s
    // gives 200,000/s, which is reported as 5 µs.
    state.counters["per_request"] = benchmark::Counter(static_cast<double>(requests),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// What the page scheme handler does for one hit: resolve, allocate the
// answer, decompress into it, hand it off (here: free it).
void BM_ServeAssets(benchmark::State& state) {
    // The argument comes from DenseRange(-1, 4): -1 means all assets, and 0 to 4 index Kind and
    // kKindNames.
    const int kind = static_cast<int>(state.range(0));
    const auto assets = assets_of(kind);
    std::size_t bytes = 0;
    // The decompressed sizes are summed, so the bytes/s figure is output throughput, not the size
    // of the compressed input.
    for (const Asset* asset : assets) bytes += asset->size;
    state.SetLabel(kind < 0 ? "all" : kKindNames[kind]);
    for (auto _ : state) {
        for (const Asset* wanted : assets) {
            // The asset is looked up again by its path, so each timed request also pays the full
            // resolve cost, as the handler does.
            const Asset* asset = resolve_asset(page_assets(), wanted->path);
            // An empty asset still gets a one-byte block so that malloc returns a usable pointer;
            // the span passed on keeps asset->size, which is 0.
            auto* data = static_cast<std::uint8_t*>(std::malloc(asset->size > 0 ? asset->size : 1));
            if (!decompress_asset(*asset, {data, asset->size})) state.SkipWithError("decompression failed");
            // Keeps the compiler from dropping the allocation and the decode as unused work.
            benchmark::DoNotOptimize(data);
            std::free(data);
        }
    }
    per_request(state, assets.size(), bytes);
}
// Six runs are registered: all assets, then one for each Kind.
BENCHMARK(BM_ServeAssets)->DenseRange(-1, 4)->Unit(benchmark::kMicrosecond);

// Decompression alone, into one reused buffer.
void BM_DecompressOnly(benchmark::State& state) {
    const auto assets = assets_of(-1);
    std::size_t bytes = 0;
    std::size_t largest = 0;
    for (const Asset* asset : assets) {
        bytes += asset->size;
        largest = std::max(largest, asset->size);
    }
    // One buffer sized for the largest asset; each call views only the first asset->size bytes,
    // because decompress_asset accepts a span of exactly that size and no other.
    std::vector<std::uint8_t> buffer(largest);
    for (auto _ : state) {
        for (const Asset* asset : assets) {
            if (!decompress_asset(*asset, {buffer.data(), asset->size})) state.SkipWithError("decompression failed");
            // Makes the writes into the reused buffer count as observed, so they cannot be elided
            // between calls.
            benchmark::ClobberMemory();
        }
    }
    per_request(state, assets.size(), bytes);
}
BENCHMARK(BM_DecompressOnly)->Unit(benchmark::kMicrosecond);

// Lookup without the fallbacks: the exact key, no path checks.
void BM_FindExact(benchmark::State& state) {
    const auto assets = assets_of(-1);
    for (auto _ : state) {
        // The tail is left at its default, so the key is the stored path as it stands, with no
        // decoding or path checks.
        for (const Asset* asset : assets) benchmark::DoNotOptimize(find_asset(page_assets(), asset->path));
    }
    per_request(state, assets.size());
}
BENCHMARK(BM_FindExact);

// The request-path lookup for every existing path: checks, then an exact hit.
void BM_ResolveHit(benchmark::State& state) {
    const auto assets = assets_of(-1);
    for (auto _ : state) {
        // Even exact paths go through percent decoding and the path checks before the hash lookup,
        // so the gap to BM_FindExact is the cost of that work.
        for (const Asset* asset : assets) benchmark::DoNotOptimize(resolve_asset(page_assets(), asset->path));
    }
    per_request(state, assets.size());
}
BENCHMARK(BM_ResolveHit);

// Paths that exist only through a fallback: the root and ".html".
void BM_ResolveFallbackHit(benchmark::State& state) {
    // "/" resolves through the root rule and "/index" through the ".html" fallback.
    const std::vector<std::string_view> paths = {"/", "/index"};
    for (const auto path : paths) {
        // Checked once before timing, so a table without these pages shows as an error instead of
        // timing misses.
        if (resolve_asset(page_assets(), path) == nullptr) state.SkipWithError("a fallback path did not resolve");
    }
    for (auto _ : state) {
        for (const auto path : paths) benchmark::DoNotOptimize(resolve_asset(page_assets(), path));
    }
    per_request(state, paths.size());
}
BENCHMARK(BM_ResolveFallbackHit);

// A miss runs every fallback: exact, ".html", "/index.html".
void BM_ResolveMiss(benchmark::State& state) {
    std::vector<std::string> paths;
    // The appended "x" is meant to make the exact, ".html" and "/index.html" lookups all miss, so
    // every fallback is paid.
    for (const Asset& asset : page_assets().assets) paths.push_back(std::string(asset.path) + "x");
    for (auto _ : state) {
        for (const auto& path : paths) benchmark::DoNotOptimize(resolve_asset(page_assets(), path));
    }
    per_request(state, paths.size());
}
BENCHMARK(BM_ResolveMiss);

// Percent-encoded request paths are decoded into a stack buffer first.
void BM_ResolvePercentEncoded(benchmark::State& state) {
    std::vector<std::string> paths;
    for (const Asset& asset : page_assets().assets) {
        std::string path(asset.path);
        const auto dot = path.rfind('.');
        // Only the last dot is encoded: "/js/main.js" becomes "/js/main%2Ejs", so each path must
        // be decoded before it matches; a path with no dot stays as it is.
        if (dot != std::string::npos) path.replace(dot, 1, "%2E");
        paths.push_back(std::move(path));
    }
    for (auto _ : state) {
        for (const auto& path : paths) benchmark::DoNotOptimize(resolve_asset(page_assets(), path));
    }
    per_request(state, paths.size());
}
BENCHMARK(BM_ResolvePercentEncoded);

// For scale: the same files read from the page folder (page cache warm),
// the way a server of the folder gets them, with no decompression.
void BM_ReadFromPageFolder(benchmark::State& state) {
    // UVRA_PAGE_DIR is set by the build and names the folder the table was made from.
    const std::filesystem::path root(UVRA_PAGE_DIR);
    std::vector<std::filesystem::path> files;
    std::size_t bytes = 0;
    for (const Asset& asset : page_assets().assets) {
        // The leading slash is dropped because joining an absolute path with operator/ would
        // replace root instead of extending it.
        files.push_back(root / std::string(asset.path.substr(1)));
        bytes += asset.size;
    }
    for (auto _ : state) {
        for (const auto& file : files) {
            std::FILE* stream = std::fopen(file.c_str(), "rb");
            if (stream == nullptr) {
                state.SkipWithError("a page file is missing: build the page folder first");
                break;
            }
            // The size is found by seeking to the end, and the read then starts again from offset
            // 0.
            std::fseek(stream, 0, SEEK_END);
            const long size = std::ftell(stream);
            std::fseek(stream, 0, SEEK_SET);
            auto* data = static_cast<std::uint8_t*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
            // The read count is passed to DoNotOptimize so the read itself is kept.
            benchmark::DoNotOptimize(std::fread(data, 1, static_cast<std::size_t>(size), stream));
            std::fclose(stream);
            std::free(data);
        }
    }
    per_request(state, files.size(), bytes);
}
BENCHMARK(BM_ReadFromPageFolder)->Unit(benchmark::kMicrosecond);

// Running totals for one row of the size table; `compressed` is what the program carries and `raw`
// is what a request receives.
struct Sizes {
    std::size_t files = 0;
    std::size_t raw = 0;
    std::size_t compressed = 0;
    void add(const Asset& asset) {
        files += 1;
        raw += asset.size;
        compressed += asset.compressed_size;
    }
};

void print_sizes_row(const std::string& name, const Sizes& sizes) {
    // The ratio is compressed over raw in percent: 40,000 of 100,000 bytes prints 40.0%. A group
    // with no raw bytes prints 0.0 instead of dividing by zero.
    std::printf("  %-18s %5zu %12zu %12zu %7.1f%%\n", name.c_str(), sizes.files, sizes.raw, sizes.compressed,
                sizes.raw > 0 ? 100.0 * static_cast<double>(sizes.compressed) / static_cast<double>(sizes.raw) : 0.0);
}

// A missing or unreadable file gives 0, and print_sizes treats 0 as "not given".
std::size_t file_size_or_zero(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

void print_sizes(const std::string& binary, const std::string& stripped) {
    Sizes total;
    // Ordered maps, so the rows print sorted by name.
    std::map<std::string, Sizes> by_kind;
    std::map<std::string, Sizes> by_folder;
    for (const Asset& asset : page_assets().assets) {
        total.add(asset);
        by_kind[kKindNames[static_cast<int>(kind_of(asset.path))]].add(asset);
        by_folder[top_folder(asset.path)].add(asset);
    }
    // UVRA_BUILD_TYPE is set by the build and names the configuration the table was compiled in.
    std::printf("Asset table (%s build): raw bytes versus Brotli-compressed bytes in the program\n", UVRA_BUILD_TYPE);
    std::printf("  %-18s %5s %12s %12s %8s\n", "group", "files", "raw", "compressed", "ratio");
    for (const auto& [name, sizes] : by_kind) print_sizes_row("type " + name, sizes);
    for (const auto& [name, sizes] : by_folder) print_sizes_row("folder " + name, sizes);
    print_sizes_row("total", total);

    if (!binary.empty()) {
        const auto unstripped = file_size_or_zero(binary);
        // The stripped binary is measured only when a path was given; a result of 0 leaves out the
        // stripped lines.
        const auto bare = stripped.empty() ? 0 : file_size_or_zero(stripped);
        std::printf("\nHost binary %s\n", binary.c_str());
        std::printf("  unstripped %12zu bytes (%.2f MiB)\n", unstripped, static_cast<double>(unstripped) / 1048576.0);
        if (bare > 0) {
            // The share of the stripped binary that is page data: 2 MiB compressed in an 8 MiB
            // binary prints 25.0%.
            std::printf("  stripped   %12zu bytes (%.2f MiB), of which the compressed page %.1f%% (%zu bytes),\n",
                        bare, static_cast<double>(bare) / 1048576.0,
                        100.0 * static_cast<double>(total.compressed) / static_cast<double>(bare), total.compressed);
            std::printf("             the rest %zu bytes (%.2f MiB)\n", bare - total.compressed,
                        static_cast<double>(bare - total.compressed) / 1048576.0);
        }
    }
    std::printf("\n");
    // Flushed so the table appears before the benchmark library's own output.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary;
    std::string stripped;
    std::vector<char*> rest;
    // The loop starts at 0 so argv[0] stays first in `rest`, where benchmark::Initialize expects
    // the program name.
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--binary=")) {
            binary = argument.substr(std::strlen("--binary="));
        } else if (argument.starts_with("--stripped=")) {
            stripped = argument.substr(std::strlen("--stripped="));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_count = static_cast<int>(rest.size());
    // Initialize removes the flags it knows and lowers rest_count; anything left over is reported
    // and the program exits with 1 before printing or timing anything.
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;
    print_sizes(binary, stripped);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
