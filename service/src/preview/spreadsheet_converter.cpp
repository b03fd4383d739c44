#include "preview/spreadsheet_converter.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "files/attachment_folder.hpp"
#include "preview/child_process.hpp"

namespace uvra::preview {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kExtensions{"xlsx", "xls", "ods", "csv"};
// Comma-separated, double-quoted, UTF-8 (76), from the first line: without
// it the suite reads CSV in a Western code page and Chinese turns to noise.
constexpr std::string_view kCsvFilter = "--infilter=Text - txt - csv (StarCalc):44,34,76,1";
constexpr std::chrono::milliseconds kKillGrace{2000};

const char* message_for(ConversionError::Reason reason) {
    switch (reason) {
        case ConversionError::Reason::unavailable: return "表格预览服务不可用";
        case ConversionError::Reason::timed_out: return "表格转换超时";
        case ConversionError::Reason::too_large: return "表格文件过大，无法预览";
        case ConversionError::Reason::busy: return "表格预览服务繁忙，请稍后重试";
        case ConversionError::Reason::failed: break;
    }
    return "表格转换失败";
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

// "file://" and the path, every byte but the unreserved ones and "/"
// percent-encoded, as the suite reads its profile location as a URL.
std::string file_url(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path.string()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

// A fresh folder for one conversion: the input, the suite's profile and
// temporary files, the output. Removed with everything in it however the
// conversion ends, so a killed run leaves nothing for the next.
class ScratchFolder {
public:
    explicit ScratchFolder(const fs::path& parent) {
        fs::create_directories(parent);
        std::string pattern = (parent / "convert-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

ConversionError::ConversionError(Reason reason) : std::runtime_error(message_for(reason)), reason_(reason) {}

SpreadsheetConverter::SpreadsheetConverter(ConverterOptions options)
    : options_(std::move(options)), cache_(options_.cache_dir, options_.cache_entries) {}

std::string SpreadsheetConverter::to_pdf(std::string_view bytes, std::string_view extension) {
    const std::string type = lower(extension);
    if (std::find(kExtensions.begin(), kExtensions.end(), type) == kExtensions.end()) {
        throw ConversionError(ConversionError::Reason::failed);
    }
    if (bytes.size() > options_.max_input_bytes) throw ConversionError(ConversionError::Reason::too_large);

    const std::string key = PdfCache::key_for(bytes, type);
    if (auto cached = cache_.find(key)) return std::move(*cached);

    std::unique_lock turn(turn_, std::try_to_lock);
    if (!turn.owns_lock()) {
        std::size_t waiting = queued_.load();
        do {
            if (waiting >= options_.max_waiting) throw ConversionError(ConversionError::Reason::busy);
        } while (!queued_.compare_exchange_weak(waiting, waiting + 1));
        turn.lock();
        --queued_;
    }
    // The same file may have been converted while this call waited.
    if (auto cached = cache_.find(key)) return std::move(*cached);
    std::string pdf = convert(bytes, type);
    cache_.store(key, pdf);
    return pdf;
}

std::string SpreadsheetConverter::convert(std::string_view bytes, const std::string& extension) const {
    std::optional<ScratchFolder> scratch;
    fs::path input;
    try {
        scratch.emplace(options_.work_dir);
        // The name is ours: nothing the user called the file reaches the
        // command line or a path.
        input = scratch->path() / ("input." + extension);
        files::AttachmentFolder::write(input, bytes);
    } catch (const std::exception&) {
        throw ConversionError(ConversionError::Reason::unavailable);
    }
    const fs::path output_dir = scratch->path() / "out";

    std::vector<std::string> argv{options_.program,
                                  "-env:UserInstallation=" + file_url(scratch->path() / "profile"),
                                  "--headless",
                                  "--norestore"};
    if (extension == "csv") argv.emplace_back(kCsvFilter);
    argv.insert(argv.end(), {"--convert-to", "pdf", "--outdir", output_dir.string(), input.string()});

    ChildOutcome outcome;
    try {
        // The suite's own temporary files go into the scratch folder too.
        outcome = run_child(argv, {options_.timeout, kKillGrace}, {{"TMPDIR", scratch->path().string()}});
    } catch (const std::system_error&) {
        throw ConversionError(ConversionError::Reason::unavailable);
    }
    switch (outcome.status) {
        case ChildOutcome::Status::not_found: throw ConversionError(ConversionError::Reason::unavailable);
        case ChildOutcome::Status::timed_out: throw ConversionError(ConversionError::Reason::timed_out);
        case ChildOutcome::Status::exited: break;
    }
    // The suite reports a file it cannot read on its output and still exits
    // with 0: only the PDF itself says the conversion worked.
    std::optional<std::string> pdf = files::AttachmentFolder::read(output_dir / "input.pdf");
    if (outcome.exit_code != 0 || !pdf || !pdf->starts_with("%PDF")) {
        throw ConversionError(ConversionError::Reason::failed);
    }
    return std::move(*pdf);
}

}  // namespace uvra::preview
