#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "preview/pdf_cache.hpp"

namespace uvra::preview {

struct ConverterOptions {
    // Each conversion works in a fresh folder below this one.
    std::filesystem::path work_dir;
    std::filesystem::path cache_dir;
    std::chrono::milliseconds timeout{60000};
    // The office suite's command; looked up on PATH unless it holds a slash.
    std::string program = "soffice";
    std::size_t max_input_bytes = 50 * 1024 * 1024;
    std::size_t cache_entries = 64;
    // Calls that may wait for their turn; more are refused as busy, since
    // each holds a request worker for as long as it waits.
    std::size_t max_waiting = 4;
};

// Why a spreadsheet has no preview; what() is the text for the user.
class ConversionError : public std::runtime_error {
public:
    enum class Reason {
        unavailable,  // the office suite is not installed
        timed_out,
        failed,  // not a spreadsheet, or the suite could not convert it
        too_large,
        busy,  // max_waiting calls already wait for their turn
    };
    explicit ConversionError(Reason reason);
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Renders spreadsheets (xlsx, xls, ods, csv) as PDF with the office suite
// run headless, one conversion at a time, each answer kept in a cache by
// the hash of the input.
class SpreadsheetConverter {
public:
    explicit SpreadsheetConverter(ConverterOptions options);

    // The PDF bytes of `bytes` read as a file of type `extension`
    // (case-insensitive). Throws ConversionError.
    std::string to_pdf(std::string_view bytes, std::string_view extension);

    // Inputs above this size are refused (callers may refuse them unread).
    std::size_t max_input_bytes() const { return options_.max_input_bytes; }

    // Calls waiting for their turn, not counting the conversion under way.
    std::size_t queued() const { return queued_.load(); }

private:
    std::string convert(std::string_view bytes, const std::string& extension) const;

    ConverterOptions options_;
    PdfCache cache_;
    // One conversion at a time: each start of the suite costs hundreds of
    // megabytes and both cores; two at once would each take twice as long
    // and risk both running into the time-out, where queued ones finish.
    std::mutex turn_;
    std::atomic<std::size_t> queued_{0};
};

}  // namespace uvra::preview
