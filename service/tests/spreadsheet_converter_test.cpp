/*
 * Tests SpreadsheetConverter::to_pdf in two fixtures, each giving the converter its own work and
 * cache folders under a fresh TempDir. StandInConversion installs a shell script as the
 * converter's program. The script logs "start <pid>" and "end <pid>" to runs.log and writes a
 * fixed PDF. From that log the tests count runs and check error reasons and messages, turn-taking,
 * the waiting limit, cache eviction, timeouts and that no process or scratch file outlives a call.
 * SpreadsheetConversion calls soffice instead: SetUpTestSuite makes xlsx, xls and ods samples once
 * from one CSV, and the tests convert them, reuse the on-disk cache and reject bytes that are no
 * spreadsheet.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "preview/child_process.hpp"
#include "preview/spreadsheet_converter.hpp"
#include "support.hpp"

namespace uvra {
namespace {

namespace fs = std::filesystem;
using preview::ConversionError;
using preview::ConverterOptions;
using preview::SpreadsheetConverter;
using Reason = ConversionError::Reason;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Reads in binary so every byte, line endings included, comes back unchanged. A file that cannot
// be opened yields an empty string, which is why runs() is 0 before the script has ever logged.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(file));
    // getline drops each '\n' but still keeps a last line that has none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A folder that was never created counts as empty, so a converter that never made its work folder
// also passes the scratch checks.
bool folder_is_empty(const fs::path& dir) { return !fs::exists(dir) || fs::is_empty(dir); }

// The error `to_pdf` throws, or nothing when it answers.
std::optional<ConversionError> error_of(SpreadsheetConverter& converter, std::string_view bytes,
                                        std::string_view extension) {
    // Only ConversionError is caught; any other exception escapes and fails the test.
    try {
        converter.to_pdf(bytes, extension);
    } catch (const ConversionError& error) {
        return error;
    }
    return std::nullopt;
}

// Waits, within a generous bound, until `condition` holds; false if it never did.
template <class Condition>
bool eventually(Condition condition) {
    // Polls every 10ms for up to 20s, so slow machines pass while a real hang still fails instead
    // of blocking the run.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Processes of group `group` that have not ended (zombies waiting for
// their parent count as ended).
bool group_has_live_member(pid_t group) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; entries such as "self" or "sys" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path() / "stat");
        // The command name sits in parentheses and may itself hold spaces or ')', so fields are
        // read after the last ')'. A process that vanished mid-scan gives an empty text and is
        // skipped here.
        const size_t end_of_name = stat.rfind(')');
        if (end_of_name == std::string::npos) continue;
        std::istringstream fields(stat.substr(end_of_name + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t member_of = 0;
        // After the name come, in order, the state letter, the parent pid and the process group
        // id.
        fields >> state >> parent >> member_of;
        // 'Z' and 'X' are the states of a process that has exited but not yet been reaped, or is
        // being removed.
        if (member_of == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// With a stand-in for the office suite: a shell script that logs each run
// as "start <pid>" / "end <pid>" and writes a PDF where the suite would.

constexpr std::string_view kStandInHead = R"sh(#!/bin/sh
log="$(dirname "$0")/runs.log"
for arg; do
  case "$prev" in --outdir) out=$arg ;; esac
  prev=$arg
  input=$arg
done
# The suite's temporary files belong in the scratch folder beside the output.
[ "$TMPDIR" = "$(dirname "$out")" ] || exit 3
echo "start $$" >> "$log"
)sh";
constexpr std::string_view kWritePdf = R"sh(mkdir -p "$out" && printf '%%PDF-1.4 stand-in\n' > "$out/input.pdf"
)sh";
// Appended after the body, so a body that exits or is killed early never logs its end line.
constexpr std::string_view kLogEnd = R"sh(echo "end $$" >> "$log"
)sh";

// The script finds runs.log and the "go" and "group" files through dirname "$0", so all of them
// sit beside the installed "office" file in this test's TempDir.
class StandInConversion : public ::testing::Test {
protected:
    // Installs a stand-in whose run is the head, then `body`, then the log's end line.
    fs::path stand_in(std::string_view body = kWritePdf) {
        const fs::path program = dir_.path() / "office";
        testing::write_file(program, std::string(kStandInHead) + std::string(body) + std::string(kLogEnd));
        // Sets the owner's read, write and execute bits so the written script can be run as a
        // program.
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    ConverterOptions options(const fs::path& program) const {
        ConverterOptions options;
        options.work_dir = dir_.path() / "work";
        options.cache_dir = dir_.path() / "cache";
        options.program = program.string();
        // Long enough that only the tests that shorten it ever reach a timeout.
        options.timeout = 60s;
        return options;
    }

    // The pids of the stand-in's runs, in the order they logged.
    std::vector<std::string> log() const { return lines_of(dir_.path() / "runs.log"); }
    // Counts start lines rather than end lines, so a run killed before it logs its end still
    // counts.
    size_t runs() const {
        size_t starts = 0;
        for (const std::string& line : log()) starts += line.starts_with("start ");
        return starts;
    }
    bool no_scratch_left() const { return folder_is_empty(dir_.path() / "work"); }

    testing::TempDir dir_;
};

TEST_F(StandInConversion, AnswersTheSuitesPdfAndLeavesNoScratchFolder) {
    SpreadsheetConverter converter(options(stand_in()));
    // The type is matched without regard to case.
    EXPECT_EQ(converter.to_pdf("a,b\n1,2\n", "CSV"), "%PDF-1.4 stand-in\n");
    // One call gives exactly one run of the program.
    EXPECT_EQ(runs(), 1u);
    EXPECT_TRUE(no_scratch_left());
}

TEST_F(StandInConversion, MissingSuiteMeansTheServiceIsUnavailable) {
    const fs::path not_executable = dir_.path() / "not-executable";
    testing::write_file(not_executable, "#!/bin/sh\n");
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    // Four ways to lack a suite: a path inside a missing folder, a bare name that resolves to
    // nothing, a file without execute permission, and a folder. Each must report unavailable and
    // leave no scratch.
    for (const std::string& program : {(dir_.path() / "missing/soffice").string(), std::string("uvra-no-such-office"),
                                      not_executable.string(), dir_.path().string()}) {
        SpreadsheetConverter converter(options(program));
        const std::optional<ConversionError> error = error_of(converter, "a,b\n", "csv");
        ASSERT_TRUE(error) << program;
        EXPECT_EQ(error->reason(), Reason::unavailable) << program;
        EXPECT_STREQ(error->what(), "表格预览服务不可用") << program;
        EXPECT_TRUE(no_scratch_left()) << program;
    }
}

TEST_F(StandInConversion, RunsThatMakeNoPdfFail) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no output", ""},
        {"output that is not a PDF", "mkdir -p \"$out\" && echo hello > \"$out/input.pdf\"\n"},
        {"a PDF but a failing exit", std::string(kWritePdf) + "exit 2\n"},
        {"crashed", "kill -SEGV $$\n"},
    };
    // stand_in rewrites the same "office" file on each pass. The label doubles as the input bytes,
    // so every case converts different bytes.
    for (const auto& [label, body] : cases) {
        SpreadsheetConverter converter(options(stand_in(body)));
        const std::optional<ConversionError> error = error_of(converter, label, "xlsx");
        ASSERT_TRUE(error) << label;
        EXPECT_EQ(error->reason(), Reason::failed) << label;
        EXPECT_STREQ(error->what(), "表格转换失败") << label;
        EXPECT_TRUE(no_scratch_left()) << label;
    }
    // A failure is not remembered: the same bytes are tried again.
    SpreadsheetConverter converter(options(stand_in()));
    EXPECT_EQ(converter.to_pdf("no output", "xlsx"), "%PDF-1.4 stand-in\n");
}

TEST_F(StandInConversion, RefusesWithoutRunningTheSuite) {
    ConverterOptions limited = options(stand_in());
    // With a limit of 8, "123456789" (9 bytes) is too large while "12345678" (8 bytes) is the
    // largest input allowed.
    limited.max_input_bytes = 8;
    SpreadsheetConverter converter(limited);
    const std::vector<std::tuple<std::string, std::string, Reason, const char*>> cases = {
        {"123456789", "xlsx", Reason::too_large, "表格文件过大，无法预览"},
        {"1,2", "docx", Reason::failed, "表格转换失败"},
        {"1,2", "pdf", Reason::failed, "表格转换失败"},
        {"1,2", "", Reason::failed, "表格转换失败"},
        {"1,2", "../x.csv", Reason::failed, "表格转换失败"},
        {"1,2", "csv --outdir /tmp", Reason::failed, "表格转换失败"},
    };
    // Sizes and extensions are judged before any process starts: a type that is not a spreadsheet,
    // an empty type, a path-like type and a type with extra arguments all fail, and runs() stays
    // 0.
    for (const auto& [bytes, extension, reason, message] : cases) {
        const std::optional<ConversionError> error = error_of(converter, bytes, extension);
        ASSERT_TRUE(error) << extension;
        EXPECT_EQ(error->reason(), reason) << extension;
        EXPECT_STREQ(error->what(), message) << extension;
    }
    EXPECT_EQ(runs(), 0u);
    // The limit itself is allowed.
    EXPECT_EQ(converter.to_pdf("12345678", "xlsx"), "%PDF-1.4 stand-in\n");
}

TEST_F(StandInConversion, EveryRunEndsWithEverythingItStarted) {
    // Each stand-in leaves a child of its own running; the last one also
    // shrugs off SIGTERM, so that only SIGKILL to the whole group ends it.
    struct Case {
        std::string label;
        std::string body;
        std::optional<Reason> error;
    };
    // The backgrounded sleep shares the script's process group, so ending only the script would
    // leave it alive.
    const std::string leave_child = "sleep 300 &\n";
    const std::vector<Case> cases = {
        {"finishes in time", leave_child + std::string(kWritePdf), std::nullopt},
        {"outlives its time", leave_child + "wait\n", Reason::timed_out},
        {"outlives its time, ignoring SIGTERM", "trap '' TERM\n" + leave_child + "wait\n", Reason::timed_out},
    };
    for (const auto& [label, body, expected_error] : cases) {
        const fs::path pid_file = dir_.path() / "group";
        // Removes the previous case's pid file so a stale one cannot satisfy the exists check
        // below.
        fs::remove(pid_file);
        // The script's first act is to write its own pid, which is also its process group id.
        ConverterOptions short_lived = options(stand_in("echo $$ > \"$(dirname \"$0\")/group\"\n" + body));
        // 300ms lets the two waiting cases time out quickly; the finishing case gets 60s so it
        // never does.
        short_lived.timeout = expected_error ? 300ms : 60s;
        SpreadsheetConverter converter(short_lived);

        const std::optional<ConversionError> error = error_of(converter, label, "xlsx");
        ASSERT_EQ(error.has_value(), expected_error.has_value()) << label;
        if (error) {
            EXPECT_EQ(error->reason(), Reason::timed_out) << label;
            EXPECT_STREQ(error->what(), "表格转换超时") << label;
        }

        // The stand-in leads its group, so its pid names the group.
        ASSERT_TRUE(fs::exists(pid_file)) << label;
        // stoi stops at the trailing newline that echo wrote.
        const pid_t group = std::stoi(read_text(pid_file));
        // Even when the run succeeds, the leftover sleep must be gone, so the converter ends the
        // whole group on every path.
        EXPECT_TRUE(eventually([&] { return !group_has_live_member(group); })) << label;
        EXPECT_TRUE(no_scratch_left()) << label;
    }
}

TEST_F(StandInConversion, ConversionsTakeTurns) {
    // Each run holds until the file "go" appears, so a second run that did
    // not wait for its turn would log its start before the first's end.
    SpreadsheetConverter converter(
        options(stand_in(R"sh(while [ ! -e "$(dirname "$0")/go" ]; do sleep 0.01; done
)sh" + std::string(kWritePdf))));
    std::string first;
    std::string second;
    std::thread one([&] { first = converter.to_pdf("first", "xlsx"); });
    // Waits until the first run is inside the script, holding at the "go" loop.
    ASSERT_TRUE(eventually([&] { return runs() == 1; }));
    std::thread two([&] { second = converter.to_pdf("second", "xlsx"); });
    // Either the second call waits its turn, or (wrongly) it has started.
    EXPECT_TRUE(eventually([&] { return converter.queued() == 1 || runs() == 2; }));
    // Creating "go" releases the held run; the second then runs straight through.
    testing::write_file(dir_.path() / "go", "");
    one.join();
    two.join();

    EXPECT_EQ(first, "%PDF-1.4 stand-in\n");
    EXPECT_EQ(second, "%PDF-1.4 stand-in\n");
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 4u);
    // Four lines in start, end, start, end order show the runs did not overlap. substr(6) drops
    // "start " and leaves the pid each end line must repeat.
    EXPECT_TRUE(lines[0].starts_with("start ") && lines[2].starts_with("start ")) << lines[0] << " / " << lines[2];
    EXPECT_EQ(lines[1], "end " + lines[0].substr(6));
    EXPECT_EQ(lines[3], "end " + lines[2].substr(6));
    EXPECT_EQ(converter.queued(), 0u);
}

TEST_F(StandInConversion, CallsBeyondTheWaitingOnesAreRefusedAsBusy) {
    ConverterOptions held = options(stand_in(R"sh(while [ ! -e "$(dirname "$0")/go" ]; do sleep 0.01; done
)sh" + std::string(kWritePdf)));
    // One caller may wait while one runs; any further caller is refused.
    held.max_waiting = 1;
    SpreadsheetConverter converter(held);
    std::thread one([&] { EXPECT_EQ(converter.to_pdf("first", "xlsx"), "%PDF-1.4 stand-in\n"); });
    ASSERT_TRUE(eventually([&] { return runs() == 1; }));
    std::thread two([&] { EXPECT_EQ(converter.to_pdf("second", "xlsx"), "%PDF-1.4 stand-in\n"); });
    ASSERT_TRUE(eventually([&] { return converter.queued() == 1; }));

    // The third neither runs nor waits: it is answered at once.
    std::atomic<bool> third_done = false;
    std::optional<ConversionError> third;
    std::thread three([&] {
        third = error_of(converter, "third", "xlsx");
        third_done = true;
    });
    // Waits until the third call returns or is counted as a second waiter; the next line then
    // requires that it returned.
    EXPECT_TRUE(eventually([&] { return third_done || converter.queued() == 2; }));
    EXPECT_TRUE(third_done) << "the third call waits too";
    testing::write_file(dir_.path() / "go", "");
    one.join();
    two.join();
    three.join();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->reason(), Reason::busy);
    EXPECT_STREQ(third->what(), "表格预览服务繁忙，请稍后重试");
    // Only the first two calls ran the program; the refused third never started it.
    EXPECT_EQ(runs(), 2u);
    // Once the others are done, the same call is served again.
    EXPECT_EQ(converter.to_pdf("third", "xlsx"), "%PDF-1.4 stand-in\n");
}

TEST_F(StandInConversion, CacheKeepsTheRecentlyUsedAnswers) {
    ConverterOptions small = options(stand_in());
    // Trace: after a, b and a again, a is the most recent, so c evicts b. Then b evicts c, and "a"
    // as ods evicts "a" as xlsx. The cache ends holding b.xlsx and a.xlsx.
    small.cache_entries = 2;
    SpreadsheetConverter converter(small);
    // Each step: the input, its type, whether the suite runs for it.
    const std::vector<std::tuple<std::string, std::string, bool>> steps = {
        {"a", "xlsx", true},
        {"b", "xlsx", true},
        {"a", "XLSX", false},
        {"c", "xlsx", true},  // "b", the least recently used, goes
        {"a", "xlsx", false},
        {"b", "xlsx", true},  // "c" goes
        {"a", "ods", true},   // the same bytes as another type are another file; "a" as xlsx goes
        {"b", "xlsx", false},
        {"a", "xlsx", true},
    };
    size_t expected_runs = 0;
    for (const auto& [bytes, extension, converts] : steps) {
        converter.to_pdf(bytes, extension);
        expected_runs += converts;
        EXPECT_EQ(runs(), expected_runs) << bytes << "." << extension;
    }
    size_t entries = 0;
    // Expects one directory entry per cached answer, so two remain after the steps.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path() / "cache")) ++entries;
    EXPECT_EQ(entries, 2u);
}

// ---------------------------------------------------------------------------
// With the real office suite.

constexpr std::string_view kTable = "名称,数量\n苹果,3\n香蕉,5\n";

class SpreadsheetConversion : public ::testing::Test {
protected:
    // The same small table as xlsx, xls and ods, made once by the suite
    // itself from the CSV.
    static void SetUpTestSuite() {
        // Static and shared by every test in the suite, so the samples are made by the suite only
        // once.
        samples_ = std::make_unique<testing::TempDir>();
        const fs::path csv = samples_->path() / "table.csv";
        testing::write_file(csv, kTable);
        for (const char* type : {"xlsx", "xls", "ods"}) {
            // The profile folder inside samples_ keeps the suite's user settings out of the user's
            // home. The explicit CSV import filter fixes how the table text is read.
            const preview::ChildOutcome outcome = preview::run_child(
                {"soffice", "-env:UserInstallation=file://" + (samples_->path() / "profile").string(), "--headless",
                 "--norestore", "--infilter=Text - txt - csv (StarCalc):44,34,76,1", "--convert-to", type, "--outdir",
                 samples_->path().string(), csv.string()},
                {120s, 2s});
            // A sample that could not be made stops setup before any test uses a missing file.
            ASSERT_EQ(outcome.status, preview::ChildOutcome::Status::exited) << type;
            ASSERT_TRUE(fs::exists(samples_->path() / (std::string("table.") + type))) << type;
        }
    }
    // Dropping the TempDir removes the samples and the profile.
    static void TearDownTestSuite() { samples_.reset(); }

    static std::string sample(std::string_view type) {
        return read_text(samples_->path() / ("table." + std::string(type)));
    }

    // Only the folders are set; the program and the limits keep ConverterOptions' defaults.
    ConverterOptions options() const {
        ConverterOptions options;
        options.work_dir = dir_.path() / "work";
        options.cache_dir = dir_.path() / "cache";
        return options;
    }

    static inline std::unique_ptr<testing::TempDir> samples_;
    testing::TempDir dir_;
};

TEST_F(SpreadsheetConversion, EachTypeBecomesAPdfWithItsChineseText) {
    SpreadsheetConverter converter(options());
    for (const std::string type : {"xlsx", "xls", "ods", "csv"}) {
        // The CSV is passed as its text; the other types are passed as the bytes of the samples
        // the suite made.
        const std::string pdf = converter.to_pdf(type == "csv" ? std::string(kTable) : sample(type), type);
        EXPECT_TRUE(pdf.starts_with("%PDF")) << type;
        // Chinese cells are drawn with a CJK font, not as empty boxes or
        // as text misread in a Western code page.
        EXPECT_NE(pdf.find("CJK"), std::string::npos) << type;
    }
    // Every conversion, successful or not, removed its scratch.
    EXPECT_TRUE(folder_is_empty(dir_.path() / "work"));
}

TEST_F(SpreadsheetConversion, SameBytesAreAnsweredFromTheCacheWithoutTheSuite) {
    const std::string xlsx = sample("xlsx");
    // A converter with the default program fills cache_dir on disk.
    const std::string pdf = SpreadsheetConverter(options()).to_pdf(xlsx, "xlsx");
    ASSERT_TRUE(pdf.starts_with("%PDF"));

    ConverterOptions without_suite = options();
    without_suite.program = (dir_.path() / "no-suite-here").string();
    // A new converter whose program does not exist, but which shares the cache folder, still
    // answers the same PDF, so the cache outlives the instance that filled it.
    SpreadsheetConverter cached(without_suite);
    EXPECT_EQ(cached.to_pdf(xlsx, "xlsx"), pdf);
    // Other bytes do need the suite.
    const std::optional<ConversionError> error = error_of(cached, xlsx + " ", "xlsx");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), Reason::unavailable);
}

TEST_F(SpreadsheetConversion, BytesThatAreNoSpreadsheetFail) {
    SpreadsheetConverter converter(options());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"xlsx", "PK\x03\x04 a zip header and then nothing of a workbook\x01\x02\xff"s},
        {"ods", "just some words, not a sheet"s},
    };
    for (const auto& [type, bytes] : cases) {
        const std::optional<ConversionError> error = error_of(converter, bytes, type);
        ASSERT_TRUE(error) << type;
        EXPECT_EQ(error->reason(), Reason::failed) << type;
        EXPECT_STREQ(error->what(), "表格转换失败") << type;
    }
    // A failed conversion leaves nothing in the work folder and adds nothing to the cache.
    EXPECT_TRUE(folder_is_empty(dir_.path() / "work"));
    EXPECT_TRUE(folder_is_empty(dir_.path() / "cache"));
}

}  // namespace
}  // namespace uvra
