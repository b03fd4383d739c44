/*
 * Tests the workspace: path parsing, file-type detection, and the HTTP endpoints that list, serve,
 * upload, rename, move, delete, search and preview files in a user's own root, the tenant's shared
 * root and the read-only synced folder. The Workspace fixture extends ChatTest and reaches the
 * running service through hand-built raw requests, JSON calls made with as(), and multipart
 * uploads. Tests arrange each case by writing files directly below the service's data folder.
 * snapshot fingerprints a tree so a test can show that a refused request changed nothing, and
 * event streams check that each successful write is announced to the right users and no others.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "chat_fixture.hpp"
#include "http/user_content.hpp"
#include "workspace/file_type.hpp"
#include "workspace/path.hpp"
#include "workspace/search.hpp"

namespace uvra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file as bytes; if the file cannot be opened the stream fails and the result is
// an empty string.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shorthand for percent-encoding a value that goes into a query string.
std::string encoded(std::string_view text) { return testing::query_encoded(text); }

// Every entry below `folder` with the content of each file ("/" for folders,
// "-> target" for links): a fingerprint of a tree that must not change.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are paths relative to folder, so two snapshots of the same tree compare equal wherever
    // the tree lies.
    std::map<std::string, std::string> entries;
    // By default recursive_directory_iterator does not descend through directory links, so a link
    // out of the tree is recorded by its target and never walked.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // The link test comes first because is_directory follows the link and would report the
        // folder it points to.
        if (entry.is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "/";
        } else {
            entries[name] = read_text(entry.path());
        }
    }
    return entries;
}

TEST(WorkspacePaths, AreReadRelativeToTheRootAndNeverClimb) {
    struct Case {
        std::string path;
        // std::nullopt means the path must be refused.
        std::optional<std::vector<std::string>> segments;
    };
    using S = std::vector<std::string>;
    // "." and "" both name the root, and repeated or trailing slashes collapse. Names that start
    // with dots, and "...", are ordinary names, and "%25" stays literal because the path arrives
    // already decoded. Any "." or ".." segment, a leading slash, a backslash, NUL, a control byte,
    // or a 256-byte name is refused.
    const std::vector<Case> cases = {
        {".", S{}},
        {"", S{}},
        {"docs", S{"docs"}},
        {"docs//a.txt", S{"docs", "a.txt"}},
        {"docs/", S{"docs"}},
        {".wallpaper/bg.png", S{".wallpaper", "bg.png"}},
        {".env", S{".env"}},
        {"100%25.txt", S{"100%25.txt"}},
        {"...", S{"..."}},
        {"报告 (2).docx", S{"报告 (2).docx"}},
        {"..", std::nullopt},
        {"a/../../x", std::nullopt},
        {"docs/..", std::nullopt},
        {"./docs", std::nullopt},
        {"docs/./a.txt", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"/", std::nullopt},
        {"a\\..\\b", std::nullopt},
        {std::string("docs\0/x", 7), std::nullopt},
        {"line\nbreak", std::nullopt},
        {"del\x7f", std::nullopt},
        {std::string(256, 'n'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(workspace::parse_path(c.path), c.segments);
    }
    // No segments join to ".", and a single segment's parent is the root ".", matching what
    // parse_path accepts.
    EXPECT_EQ(workspace::join_path({}), ".");
    EXPECT_EQ(workspace::join_path({"a", "b"}), "a/b");
    EXPECT_EQ(workspace::parent_path({"a"}), ".");
    EXPECT_EQ(workspace::parent_path({"a", "b"}), "a");
}

TEST(WorkspaceFileTypes, ComeFromTheExtensionElseFromTheFirstBytes) {
    // Heads of real formats, used below to show when the bytes decide and when the extension
    // decides.
    const std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj";
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const std::string zip = std::string("PK\x03\x04\x14\0\0\0", 8);
    struct Case {
        std::string name;
        std::string head;
        std::string type;
    };
    // Extensions match without regard to case (A.PNG). Without a known extension, a leading "#"
    // followed by a space, even after blank lines, means markdown, while "#nospace" is plain text.
    // Valid UTF-8 is plain text, even when the head ends partway through a character ("cut"). A
    // NUL byte or invalid UTF-8 gives octet-stream.
    const std::vector<Case> cases = {
        {"a.pdf", "", "application/pdf"},
        {"A.PNG", "", "image/png"},
        {"p.jpeg", "", "image/jpeg"},
        {"logo.svg", "<svg/>", "image/svg+xml"},
        {"notes.md", "plain", "text/markdown; charset=utf-8"},
        {"t.csv", "a,b", "text/csv; charset=utf-8"},
        {"page.htm", "", "text/html; charset=utf-8"},
        {"r.txt", "", "text/plain; charset=utf-8"},
        {"sheet.xlsx", zip, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        // The name decides over the bytes.
        {"report.docx", pdf, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"fake.png", pdf, "image/png"},
        // Without a known extension the bytes decide.
        {"report", pdf, "application/pdf"},
        {"picture", png, "image/png"},
        {"photo", "\xFF\xD8\xFF\xE0\0\x10JFIF", "image/jpeg"},
        {"anim", "GIF89a\x01\0\x01\0", "image/gif"},
        {"web", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"archive.bin", zip, "application/zip"},
        {"readme", "# 标题\n\n正文", "text/markdown; charset=utf-8"},
        {"readme2", "\n\n  ## Heading\ntext", "text/markdown; charset=utf-8"},
        {"hashtag", "#nospace\n", "text/plain; charset=utf-8"},
        {"notes", "第一行\n第二行", "text/plain; charset=utf-8"},
        {".env", "KEY=value\n", "text/plain; charset=utf-8"},
        {"cut", "ab\xE4\xB8", "text/plain; charset=utf-8"},
        {"data", std::string("ab\0cd", 5), "application/octet-stream"},
        {"latin1", "caf\xE9 au lait", "application/octet-stream"},
        {"odd.xyz", "\x01\x02\xFE", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(workspace::file_type(c.name, c.head), c.type);
    }
}

// One file part of an upload form: the name the client sends and its bytes.
struct Upload {
    std::string filename;
    std::string content;
};

class Workspace : public testing::ChatTest {
protected:
    // The service keeps every user's files below this folder of the fixture's temporary directory.
    fs::path data() const { return dir.path() / "data"; }
    // A user's own root is named by the user's id, not by the username.
    fs::path own(const testing::Person& who) const { return data() / "workspaces" / who.id; }
    // One shared root per tenant, which all of that tenant's users read.
    fs::path shared(const std::string& tenant) const { return data() / "shared" / tenant; }

    // Creates the parent folders first, so a test can place a file at any depth in one call.
    void put(const fs::path& file, std::string_view content) {
        fs::create_directories(file.parent_path());
        testing::write_file(file, content);
    }

    // Builds the HTTP/1.1 request by hand, so tests can send HEAD or a Range header and read the
    // headers exactly as sent. Connection: close lets the reader take the body up to the end of
    // the stream.
    testing::RawResponse raw(const testing::Person& who, const std::string& method, const std::string& target,
                             const std::string& extra_headers = "") {
        return testing::raw_request(service.port(), method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                                        "Authorization: Bearer " + who.token + "\r\n" + extra_headers +
                                                        "Connection: close\r\n\r\n");
    }

    // Sends the token in the query, the form a browser link uses, where raw sends it in the
    // Authorization header.
    testing::RawResponse serve(const testing::Person& who, const std::string& path, const std::string& query = "",
                               const std::string& prefix = "/workspace") {
        return testing::raw_get(service.port(),
                                prefix + "/serve?path=" + encoded(path) + "&token=" + who.token + query);
    }

    testing::JsonAnswer list(const testing::Person& who, const std::string& path,
                             const std::string& prefix = "/workspace") {
        return as(who, "GET", prefix + "/files?path=" + encoded(path));
    }

    std::vector<std::string> names_in(const testing::Person& who, const std::string& path,
                                      const std::string& prefix = "/workspace") {
        // A failed listing is recorded here, and because "entries" is then missing the result is
        // just an empty list.
        const testing::JsonAnswer answer = list(who, path, prefix);
        EXPECT_EQ(answer.status, 200) << answer.body;
        std::vector<std::string> names;
        for (const json& entry : answer.body.value("entries", json::array())) names.push_back(entry["name"]);
        return names;
    }

    testing::JsonAnswer upload(const testing::Person& who, const std::optional<std::string>& folder,
                               const std::vector<Upload>& files, const std::string& prefix = "/workspace") {
        httplib::MultipartFormDataItems items;
        // Every part is called "files" and labelled octet-stream, so the service has to work out
        // each file's type itself.
        for (const Upload& file : files) items.push_back({"files", file.content, file.filename, "application/octet-stream"});
        // After the files: the service must not depend on the order of the fields.
        if (folder) items.push_back({"path", *folder, "", ""});
        auto client = service.client();
        const auto result = client.Post(prefix + "/upload", {{"Authorization", "Bearer " + who.token}}, items);
        testing::JsonAnswer answer;
        // When no connection could be made, the answer is left default-constructed.
        if (!result) return answer;
        answer.status = result->status;
        // Parsing with exceptions turned off makes a body that is not JSON into a discarded value
        // instead of throwing.
        answer.body = json::parse(result->body, nullptr, false);
        return answer;
    }

    // The next workspace.changed of a stream; fails on anything else first
    // (but heartbeats).
    json next_change(testing::SseReader& stream) {
        // Heartbeats can arrive at any time, so they are skipped; any other event breaks the
        // check.
        auto event = stream.next_skipping_heartbeats();
        EXPECT_TRUE(event && event->name == "workspace.changed") << (event ? event->name : "end of stream");
        // A null result makes the caller's comparison fail as well, on top of the expectation
        // above.
        return event && event->name == "workspace.changed" ? event->json() : json();
    }

    // True when the next event of `stream` is the marker `label` (so no
    // workspace event came before it).
    bool next_is_marker(testing::SseReader& stream, const std::string& label) {
        auto event = stream.next_skipping_heartbeats();
        // Markers come from mark(), and a stream delivers events in order, so seeing the marker
        // first proves no workspace event was queued ahead of it.
        return event && event->name == "test.marker" && event->json()["label"] == label;
    }
};

TEST_F(Workspace, ListingGivesNamesTypesSizesAndUtcTimesInNameOrder) {
    const testing::Person alice = person("alice");
    put(own(alice) / "b.txt", "12345");
    put(own(alice) / "a folder" / "inner.md", "x");
    put(own(alice) / ".wallpaper" / "bg.png", "png");
    // A fixed UTC instant with 123 ms, so the expected "modified" string checks both the
    // millisecond digits and the "Z" suffix.
    fs::last_write_time(own(alice) / "b.txt",
                        std::chrono::file_clock::from_sys(std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} +
                                                          std::chrono::hours{20} + std::chrono::minutes{41} +
                                                          std::chrono::seconds{7} + std::chrono::milliseconds{123}));

    const testing::JsonAnswer root = list(alice, ".");
    ASSERT_EQ(root.status, 200) << root.body;
    EXPECT_EQ(root.body["path"], ".");
    const json& entries = root.body["entries"];
    // Names sort by bytes, with no folders-first rule: "." comes before "a", so ".wallpaper" < "a
    // folder" < "b.txt".
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["name"], ".wallpaper");
    EXPECT_EQ(entries[1]["name"], "a folder");
    EXPECT_EQ(entries[1]["type"], "directory");
    EXPECT_FALSE(entries[1].contains("size")) << "folders have no size";
    // A file entry carries exactly these four fields; size is its byte count, 5 for "12345".
    EXPECT_EQ(entries[2], (json{{"name", "b.txt"}, {"type", "file"}, {"size", 5}, {"modified", "2026-12-16T20:41:07.123Z"}}));
    EXPECT_TRUE(std::regex_match(entries[1]["modified"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));

    // Trailing slashes are accepted, and the answer echoes the normalised path.
    const testing::JsonAnswer inner = list(alice, "a folder//");
    ASSERT_EQ(inner.status, 200);
    EXPECT_EQ(inner.body["path"], "a folder");
    EXPECT_EQ(names_in(alice, ".wallpaper"), std::vector<std::string>{"bg.png"});

    EXPECT_EQ(list(alice, "missing").status, 404);
    EXPECT_EQ(list(alice, "missing").error(), "文件不存在或已被删除");
    // The synced folder exists only once a sync has created it, so listing it before then is a
    // plain 404.
    EXPECT_EQ(list(alice, "synced").status, 404) << "no synced folder yet";
    EXPECT_EQ(list(alice, "b.txt").status, 404) << "a file is no folder";
    EXPECT_EQ(list(alice, "../x").error(), "路径无效");
    // The same listing with no token is refused before any path is looked at.
    EXPECT_EQ(api.send("GET", "/workspace/files?path=.").status, 401);

    // A user's root exists from the first look, empty.
    const testing::Person bob = person("bob");
    // Bob has no files at all, yet listing his root succeeds with an empty list.
    EXPECT_TRUE(names_in(bob, ".").empty());
}

TEST_F(Workspace, ServedFilesCarryTheirTypeAndAreShownInlineOnlyWhenNothingInThemCanRun) {
    const testing::Person alice = person("alice");
    const std::string pdf = "%PDF-1.4 body";
    struct Case {
        std::string name;
        std::string content;
        std::string query;
        std::string type;
        std::string disposition;
    };
    // Inline covers PDF, raster images and plain text; HTML, SVG, markdown and a PDF dressed as
    // .docx go out as attachments, and download=1 forces an attachment. The quoted filename
    // replaces each byte it cannot carry with "_" (two Chinese characters become "__", quotes
    // become "_"), while filename* percent-encodes the UTF-8 name, so "100%25.txt" becomes
    // "100%2525.txt".
    const std::vector<Case> cases = {
        {"doc.pdf", pdf, "", "application/pdf", "inline; filename=\"doc.pdf\"; filename*=UTF-8''doc.pdf"},
        {"doc.pdf", pdf, "&download=1", "application/pdf", "attachment; filename=\"doc.pdf\"; filename*=UTF-8''doc.pdf"},
        {"pic.png", "png", "", "image/png", "inline; filename=\"pic.png\"; filename*=UTF-8''pic.png"},
        {"notes.txt", "文本", "", "text/plain; charset=utf-8",
         "inline; filename=\"notes.txt\"; filename*=UTF-8''notes.txt"},
        {"page.html", "<script>alert(1)</script>", "", "text/html; charset=utf-8",
         "attachment; filename=\"page.html\"; filename*=UTF-8''page.html"},
        {"logo.svg", "<svg onload=alert(1)/>", "", "image/svg+xml",
         "attachment; filename=\"logo.svg\"; filename*=UTF-8''logo.svg"},
        {"readme", "# 标题\n正文", "", "text/markdown; charset=utf-8",
         "attachment; filename=\"readme\"; filename*=UTF-8''readme"},
        {"disguised.docx", pdf, "", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "attachment; filename=\"disguised.docx\"; filename*=UTF-8''disguised.docx"},
        {"报告.pdf", pdf, "&download=1", "application/pdf",
         "attachment; filename=\"__.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf"},
        {"say \"hi\".txt", "hi", "", "text/plain; charset=utf-8",
         "inline; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt"},
        {"100%25.txt", "percent", "", "text/plain; charset=utf-8",
         "inline; filename=\"100%25.txt\"; filename*=UTF-8''100%2525.txt"},
        {".env", "KEY=1", "", "text/plain; charset=utf-8", "inline; filename=\".env\"; filename*=UTF-8''.env"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + c.query);
        // Every case writes its own file before serving it; doc.pdf is simply written twice with
        // the same bytes.
        put(own(alice) / "files" / c.name, c.content);
        const testing::RawResponse served = serve(alice, "files/" + c.name, c.query);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.body, c.content);
        EXPECT_EQ(served.header("Content-Type"), c.type);
        EXPECT_EQ(served.header("Content-Disposition"), c.disposition);
        EXPECT_EQ(served.header("Content-Length"), std::to_string(c.content.size()));
        EXPECT_EQ(served.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
        // Every served file, inline or not, carries the same Content-Security-Policy as other user
        // content.
        EXPECT_EQ(served.header("Content-Security-Policy"), http::kUserContentPolicy);
    }

    // The header works as well as the query; refusals are JSON with the same guards.
    const testing::RawResponse by_header = raw(alice, "GET", "/workspace/serve?path=files/doc.pdf");
    EXPECT_EQ(by_header.status, 200);
    EXPECT_EQ(by_header.body, pdf);
    // A folder, including the root, is not a file to serve, so each of these gets the same 404 as
    // a missing file.
    for (const char* path : {"files/missing.pdf", "files", "."}) {
        const testing::RawResponse missing = serve(alice, path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(json::parse(missing.body)["error"], "文件不存在或已被删除") << path;
    }
    // With no token, and then a wrong one, the request is refused before the file is read.
    EXPECT_EQ(testing::raw_get(service.port(), "/workspace/serve?path=files/doc.pdf").status, 401);
    EXPECT_EQ(testing::raw_get(service.port(), "/workspace/serve?path=files/doc.pdf&token=wrong").status, 401);
}

TEST_F(Workspace, HeadAndRangesAnswerLikeTheWholeFile) {
    const testing::Person alice = person("alice");
    const std::string content = "0123456789abcdef";
    // No extension, and the head starts with "# ", so the type is markdown. The two Chinese
    // characters take 3 bytes each in UTF-8, so the whole file is 2 + 6 + 1 + 16 = 25 bytes.
    put(own(alice) / "report", "# 标题\n" + content);
    const std::string whole = "# 标题\n" + content;

    const testing::RawResponse head = raw(alice, "HEAD", "/workspace/serve?path=report");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(head.header("Content-Type"), "text/markdown; charset=utf-8");
    // HEAD gives the same headers as GET, including the attachment disposition for markdown, but
    // no body.
    EXPECT_EQ(head.header("Content-Disposition"), "attachment; filename=\"report\"; filename*=UTF-8''report");
    EXPECT_EQ(head.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(head.header("Content-Security-Policy"), http::kUserContentPolicy);

    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    const std::string size = std::to_string(whole.size());
    const std::vector<Case> cases = {
        {"bytes=0-0", 206, "#", "bytes 0-0/" + size},
        {"bytes=10-", 206, whole.substr(10), "bytes 10-" + std::to_string(whole.size() - 1) + "/" + size},
        {"bytes=-3", 206, "def", "bytes " + std::to_string(whole.size() - 3) + "-" + std::to_string(whole.size() - 1) + "/" + size},
        {"bytes=" + size + "-", 416, "", "bytes */" + size},
        {"bytes=0-1,4-5", 200, whole, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const testing::RawResponse answer = raw(alice, "GET", "/workspace/serve?path=report", "Range: " + c.range + "\r\n");
        EXPECT_EQ(answer.status, c.status);
        // A 416 answer is not the file, so its body and Content-Type are not checked; the two
        // guard headers still are.
        if (c.status != 416) {
            EXPECT_EQ(answer.body, c.body);
        }
        EXPECT_EQ(answer.header("Content-Range"), c.content_range);
        if (c.status != 416) {
            EXPECT_EQ(answer.header("Content-Type"), "text/markdown; charset=utf-8");
        }
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer.header("Content-Security-Policy"), http::kUserContentPolicy);
    }

    put(own(alice) / "empty.txt", "");
    const testing::RawResponse empty = serve(alice, "empty.txt");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("Content-Length"), "0");
    // A zero-byte file has no byte 0, so even "bytes=0-0" is unsatisfiable.
    EXPECT_EQ(raw(alice, "GET", "/workspace/serve?path=empty.txt", "Range: bytes=0-0\r\n").status, 416);
}

TEST_F(Workspace, AHundredMegabyteUploadIsStoredWholeAndServedBack) {
    const testing::Person alice = person("alice");
    // 100,000,000 bytes; every 4096th byte is a letter in a repeating cycle, so a chunk stored at
    // the wrong offset would make the comparison fail.
    std::string big(100 * 1000 * 1000, 'x');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    const testing::JsonAnswer answer = upload(alice, ".", {{"big.bin", big}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body["uploaded"], json::array({"big.bin"}));
    EXPECT_EQ(read_text(own(alice) / "big.bin"), big);
    const testing::RawResponse head = raw(alice, "HEAD", "/workspace/serve?path=big.bin");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(big.size()));
    // The last 5000 bytes, read as a suffix range, check that large files support ranges too.
    const testing::RawResponse tail = raw(alice, "GET", "/workspace/serve?path=big.bin", "Range: bytes=-5000\r\n");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, big.substr(big.size() - 5000));
}

TEST_F(Workspace, UploadsNeverReplaceAFileAndAFailedOneLeavesNothing) {
    const testing::Person alice = person("alice");
    put(own(alice) / "docs" / "report.pdf", "old");
    // The two new report.pdf files become "(2)" and "(3)" next to the old one. The Windows path
    // and "../../escape.txt" are cut to their last segment, and .env and a name without an
    // extension are kept as they are.
    const testing::JsonAnswer first = upload(
        alice, "docs", {{"report.pdf", "new 1"}, {"report.pdf", "new 2"}, {"C:\\Users\\me\\photo.png", "png"},
                        {"../../escape.txt", "confined"}, {".env", "KEY=1"}, {"no-extension", "plain"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body["uploaded"],
              json::array({"report (2).pdf", "report (3).pdf", "photo.png", "escape.txt", ".env", "no-extension"}));
    EXPECT_EQ(read_text(own(alice) / "docs" / "report.pdf"), "old");
    EXPECT_EQ(read_text(own(alice) / "docs" / "report (3).pdf"), "new 2");
    EXPECT_EQ(read_text(own(alice) / "docs" / "escape.txt"), "confined");
    EXPECT_FALSE(fs::exists(data() / "escape.txt"));
    // With no extension, the copy number goes at the very end.
    EXPECT_EQ(upload(alice, "docs", {{"no-extension", "again"}}).body["uploaded"], json::array({"no-extension (2)"}));
    // With no "path" field, the upload goes to the root.
    EXPECT_EQ(upload(alice, std::nullopt, {{"top.txt", "at the root"}}).body["uploaded"], json::array({"top.txt"}));
    EXPECT_EQ(read_text(own(alice) / "top.txt"), "at the root");

    // A taken name of the longest kind: the copy's number still fits, the
    // name shortened before its extension and never inside a character.
    std::string chinese;
    // 84 characters × 3 bytes + ".md" = 255 bytes. A copy adds " (2)", 4 bytes, so the stem must
    // shrink: 83 characters would give 249 + 4 + 3 = 256, so it is cut to 82 whole characters, 253
    // bytes in all.
    for (int i = 0; i < 84; ++i) chinese += "表";
    // The second case has 251 + 4 = 255 bytes. In the third, the extension is too long to keep, so
    // it is shortened like the rest and the number goes at the end.
    const std::vector<std::pair<std::string, std::string>> long_names = {
        {chinese + ".md", chinese.substr(0, 82 * 3) + " (2).md"},
        {std::string(255, 'x'), std::string(251, 'x') + " (2)"},
        {"a." + std::string(253, 'e'), "a." + std::string(249, 'e') + " (2)"},
    };
    for (const auto& [name, copy] : long_names) {
        SCOPED_TRACE(name.substr(0, 12));
        const testing::JsonAnswer twice = upload(alice, "docs", {{name, "first"}, {name, "second"}});
        ASSERT_EQ(twice.status, 200) << twice.body;
        EXPECT_EQ(twice.body["uploaded"], json::array({name, copy}));
        EXPECT_EQ(read_text(own(alice) / "docs" / copy), "second");
    }

    // Refused as a whole: nothing stored, nothing left behind.
    const auto before = snapshot(own(alice));
    struct Case {
        std::optional<std::string> folder;
        std::vector<Upload> files;
        int status;
        std::string error;
    };
    // A missing folder and a folder that is really a file both give 404, and a climbing folder
    // gives 400. One bad name refuses the whole upload, good.txt included. "dir/" has an empty
    // last segment, so the error names nothing, and a form with no files is refused as well.
    const std::vector<Case> refused = {
        {"missing", {{"a.txt", "a"}}, 404, "文件不存在或已被删除"},
        {"docs/report.pdf", {{"a.txt", "a"}}, 404, "文件不存在或已被删除"},
        {"../outside", {{"a.txt", "a"}}, 400, "路径无效"},
        {"docs", {{"good.txt", "a"}, {"..", "b"}}, 400, "文件名无效: .."},
        {"docs", {{"good.txt", "a"}, {"dir/", "b"}}, 400, "文件名无效: "},
        {"docs", {}, 400, "请选择要上传的文件"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.folder.value_or("(none)"));
        const testing::JsonAnswer answer = upload(alice, c.folder, c.files);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.error(), c.error);
    }
    // Comparing the snapshots shows that none of the refusals above created, renamed or replaced
    // anything.
    EXPECT_EQ(snapshot(own(alice)), before);
    // Parts are staged below tmp/uploads, and even a refused upload must leave that folder empty.
    EXPECT_TRUE(fs::is_empty(data() / "tmp" / "uploads")) << "temporary files are removed";
    // An unknown token is refused before the form is read.
    EXPECT_EQ(upload(testing::Person{"", "", "bad-token"}, ".", {{"a.txt", "a"}}).status, 401);
}

// Lowers this process's soft limit on open descriptors (the service runs in
// it) for the guard's life.
class DescriptorLimit {
public:
    // saved_ keeps both limits; only the soft limit is lowered, and the destructor puts the saved
    // pair back.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

// Counts the entries of /proc/self/fd, which includes the descriptor the iterator itself holds
// open.
size_t open_descriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(Workspace, AThousandFilesInOneFormNeedNoMoreThanAFewDescriptors) {
    const testing::Person alice = person("alice");
    std::vector<Upload> files;
    for (int i = 0; i < 1000; ++i) files.push_back({"f" + std::to_string(i) + ".txt", std::to_string(i)});
    // Measured before the limit is lowered, so the service gets 64 descriptors more than the test
    // already holds.
    const size_t before = open_descriptors();
    testing::JsonAnswer answer;
    {
        // Far fewer than the parts of the form.
        const DescriptorLimit limit(before + 64);
        answer = upload(alice, ".", files);
    }
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body["uploaded"].size(), 1000u);
    EXPECT_EQ(read_text(own(alice) / "f999.txt"), "999");
    EXPECT_TRUE(fs::is_empty(data() / "tmp" / "uploads"));
}

TEST_F(Workspace, RenameMoveMkdirAndDeleteRoundTrip) {
    const testing::Person alice = person("alice");
    put(own(alice) / "a.txt", "a");
    put(own(alice) / "b.txt", "b");
    put(own(alice) / "docs" / "a.txt", "inner a");
    put(own(alice) / "docs" / "deep" / "x.md", "x");

    const auto post = [&](const std::string& path, const json& body) { return as(alice, "POST", path, body); };
    // Creating a folder again is a conflict, whether the name is taken by a folder or a file;
    // creating one inside a missing parent is 404.
    EXPECT_EQ(post("/workspace/mkdir", {{"path", "new"}}).body, (json{{"ok", true}}));
    EXPECT_TRUE(fs::is_directory(own(alice) / "new"));
    EXPECT_EQ(post("/workspace/mkdir", {{"path", "new"}}).status, 409);
    EXPECT_EQ(post("/workspace/mkdir", {{"path", "a.txt"}}).error(), "已存在同名文件");
    EXPECT_EQ(post("/workspace/mkdir", {{"path", "missing/child"}}).status, 404);

    EXPECT_EQ(post("/workspace/rename", {{"oldPath", "b.txt"}, {"newPath", "c.txt"}}).status, 200);
    EXPECT_EQ(read_text(own(alice) / "c.txt"), "b");
    const testing::JsonAnswer taken = post("/workspace/rename", {{"oldPath", "c.txt"}, {"newPath", "a.txt"}});
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.error(), "已存在同名文件");
    EXPECT_EQ(read_text(own(alice) / "a.txt"), "a") << "never replaced";
    EXPECT_EQ(post("/workspace/rename", {{"oldPath", "gone.txt"}, {"newPath", "x.txt"}}).status, 404);
    // A folder cannot be renamed into its own subtree.
    EXPECT_EQ(post("/workspace/rename", {{"oldPath", "docs"}, {"newPath", "docs/deep/docs"}}).status, 400);
    EXPECT_EQ(post("/workspace/rename", {{"oldPath", "c.txt"}, {"newPath", "new/c.txt"}}).status, 200)
        << "a rename may change the folder";
    EXPECT_TRUE(fs::exists(own(alice) / "new" / "c.txt"));

    // A taken name at the destination stops the whole move.
    const testing::JsonAnswer clash = post("/workspace/move", {{"paths", {"new/c.txt", "a.txt"}}, {"dest", "docs"}});
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.error(), "目标位置已有同名文件: a.txt");
    EXPECT_TRUE(fs::exists(own(alice) / "new" / "c.txt")) << "nothing moved";
    // Moving a folder into its own subfolder or into itself gives 400, a file as destination gives
    // 404, and the root as source gives 400.
    EXPECT_EQ(post("/workspace/move", {{"paths", {"docs"}}, {"dest", "docs/deep"}}).status, 400);
    EXPECT_EQ(post("/workspace/move", {{"paths", {"docs"}}, {"dest", "docs"}}).status, 400);
    EXPECT_EQ(post("/workspace/move", {{"paths", {"a.txt"}}, {"dest", "docs/a.txt"}}).status, 404) << "dest must be a folder";
    EXPECT_EQ(post("/workspace/move", {{"paths", {"."}}, {"dest", "docs"}}).status, 400);

    const testing::JsonAnswer moved = post("/workspace/move", {{"paths", {"new/c.txt", "docs/deep"}}, {"dest", "."}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    // "moved" lists the new names in the order the paths were given.
    EXPECT_EQ(moved.body, (json{{"ok", true}, {"moved", {"c.txt", "deep"}}}));
    EXPECT_EQ(read_text(own(alice) / "deep" / "x.md"), "x");
    EXPECT_FALSE(fs::exists(own(alice) / "docs" / "deep"));

    EXPECT_EQ(as(alice, "DELETE", "/workspace/files", {{"path", "deep"}}).body, (json{{"ok", true}}));
    EXPECT_FALSE(fs::exists(own(alice) / "deep"));
    EXPECT_EQ(as(alice, "DELETE", "/workspace/files", {{"path", "c.txt"}}).status, 200);
    // A second delete of the same file finds nothing; deleting the root, or sending no path, gives
    // 400.
    EXPECT_EQ(as(alice, "DELETE", "/workspace/files", {{"path", "c.txt"}}).status, 404);
    EXPECT_EQ(as(alice, "DELETE", "/workspace/files", {{"path", "."}}).status, 400);
    EXPECT_EQ(as(alice, "DELETE", "/workspace/files", json::object()).status, 400);
    EXPECT_EQ(names_in(alice, "."), (std::vector<std::string>{"a.txt", "docs", "new"}));
}

TEST_F(Workspace, AMoveHappensWholeOrNotAtAll) {
    const testing::Person alice = person("alice");
    put(own(alice) / "a.txt", "a");
    put(own(alice) / "A" / "b" / "c.txt", "c");
    // 246 + 4 = 250 bytes, inside the 255-byte name limit, so the name itself is valid.
    const std::string long_name = std::string(246, 'l') + ".txt";
    put(own(alice) / long_name, "l");
    // A folder whose entries' full paths reach the system's limit only for a
    // long name: the check before the move passes, the second rename fails.
    const size_t root_length = fs::canonical(own(alice)).string().size();
    // The room left for dest, so that root + "/" + dest + "/" + long_name passes 4096 bytes while
    // a.txt still fits. With a 50-byte root, dest takes 4096 - 50 - 250 = 3796.
    const size_t dest_length = 4096 - root_length - long_name.size();
    std::string dest;
    while (dest.size() < dest_length) {
        if (!dest.empty()) dest += '/';
        // Segments of at most 200 bytes keep each name valid; the slashes count toward the length
        // too, and a last segment always gets at least one byte.
        dest += std::string(std::min<size_t>(200, std::max<size_t>(1, dest_length - dest.size())), 'd');
    }
    fs::create_directories(own(alice) / dest);
    put(own(alice) / "D" / "keep.txt", "k");
    const auto before = snapshot(own(alice));

    // The first two moves would move a folder together with something inside it. The third fails
    // on its second rename after a.txt has already moved, so an unchanged snapshot shows the first
    // rename was undone.
    const std::vector<std::pair<json, int>> refused = {
        {{{"paths", {"A", "A/b"}}, {"dest", "D"}}, 400},
        {{{"paths", {"A/b/c.txt", "a.txt", "A"}}, {"dest", "D"}}, 400},
        {{{"paths", {"a.txt", long_name}}, {"dest", dest}}, 500},
    };
    for (const auto& [body, status] : refused) {
        SCOPED_TRACE(body["paths"].dump());
        const testing::JsonAnswer answer = as(alice, "POST", "/workspace/move", body);
        EXPECT_EQ(answer.status, status) << answer.body;
        EXPECT_EQ(snapshot(own(alice)), before) << "nothing moved";
    }
    EXPECT_EQ(as(alice, "POST", "/workspace/move", {{"paths", {"A", "A/b"}}, {"dest", "D"}}).error(),
              "不能同时移动文件夹和其中的内容");
}

TEST_F(Workspace, HostilePathsAreRefusedByEveryEndpointAndNothingOutsideIsTouched) {
    const testing::Person alice = person("alice");
    const fs::path outside = dir.path() / "outside";
    put(outside / "secret.txt", "secret");
    const fs::path root = own(alice);
    // The links are out (the outside folder), secret-link (a file outside), docs/back-up (a
    // relative "../.." that climbs above the root) and dangling (an outside file that does not
    // exist). Every call runs against a fresh copy.
    const auto prepare = [&] {
        fs::remove_all(root);
        put(root / "docs" / "a.txt", "a");
        fs::create_directory_symlink(outside, root / "out");
        fs::create_symlink(outside / "secret.txt", root / "secret-link");
        fs::create_directory_symlink("../..", root / "docs" / "back-up");
        fs::create_symlink(outside / "new.txt", root / "dangling");
    };
    prepare();
    const auto outside_before = snapshot(outside);
    // Taken once, so every refusal below can be checked against the same state.
    const auto data_before = snapshot(data() / "workspaces");

    // Paths that name something outside the root, by climbing or through a link.
    const std::vector<std::string> hostile = {
        "..", "../outside/secret.txt", "a/../../x", "docs/../../x", "/etc/passwd", "/", "a\\..\\b",
        "docs\\..\\..\\x", std::string("docs\0/../../x", 13), "./docs", "docs/./a.txt", "out", "out/secret.txt",
        "out/new.txt", "out/x/../secret.txt", "secret-link", "docs/back-up", "docs/back-up/x",
        "dangling", std::string(300, 'n'),
    };
    // Links at the end of a path are the entry itself for these: they may go,
    // what they point to may not.
    const std::set<std::string> links = {"out", "secret-link", "docs/back-up", "dangling"};

    struct Endpoint {
        std::string name;
        bool acts_on_links;
        std::function<int(const std::string&)> call;
    };
    const auto status_of = [](const testing::JsonAnswer& answer) { return answer.status; };
    // acts_on_links marks the endpoints that act on a path's last entry itself, so for them naming
    // a link may succeed.
    const std::vector<Endpoint> endpoints = {
        {"list", false, [&](const std::string& p) { return list(alice, p).status; }},
        {"serve", false, [&](const std::string& p) { return serve(alice, p).status; }},
        {"delete", true, [&](const std::string& p) { return status_of(as(alice, "DELETE", "/workspace/files", {{"path", p}})); }},
        {"move source", true,
         [&](const std::string& p) { return status_of(as(alice, "POST", "/workspace/move", {{"paths", {p}}, {"dest", "docs"}})); }},
        {"move dest", false,
         [&](const std::string& p) { return status_of(as(alice, "POST", "/workspace/move", {{"paths", {"docs/a.txt"}}, {"dest", p}})); }},
        {"rename old", true,
         [&](const std::string& p) { return status_of(as(alice, "POST", "/workspace/rename", {{"oldPath", p}, {"newPath", "renamed"}})); }},
        {"rename new", false,
         [&](const std::string& p) { return status_of(as(alice, "POST", "/workspace/rename", {{"oldPath", "docs/a.txt"}, {"newPath", p}})); }},
        {"mkdir", false, [&](const std::string& p) { return status_of(as(alice, "POST", "/workspace/mkdir", {{"path", p}})); }},
        {"upload folder", false, [&](const std::string& p) { return upload(alice, p, {{"u.txt", "u"}}).status; }},
    };
    for (const Endpoint& endpoint : endpoints) {
        for (const std::string& path : hostile) {
            SCOPED_TRACE(endpoint.name + ": " + path);
            const int status = endpoint.call(path);
            // When an endpoint may act on the link itself, any status is allowed; everything else
            // must be refused with 400, 404 or 409.
            if (!(endpoint.acts_on_links && links.count(path))) {
                EXPECT_TRUE(status == 400 || status == 404 || status == 409) << status;
            }
            EXPECT_EQ(snapshot(outside), outside_before);
            EXPECT_EQ(read_text(outside / "secret.txt"), "secret");
            // No request may create "x" or "renamed" above the user's own root.
            EXPECT_FALSE(fs::exists(data() / "x"));
            EXPECT_FALSE(fs::exists(data() / "workspaces" / "x"));
            EXPECT_FALSE(fs::exists(data() / "workspaces" / "renamed"));
            // A success, such as deleting a link, may change the root; a refusal must change
            // nothing.
            if (status >= 400) {
                EXPECT_EQ(snapshot(data() / "workspaces"), data_before) << "a refusal changes nothing";
            }
            // Rebuilds the root, so the next path meets the same links whatever this call did.
            prepare();
        }
    }

    // File names sent with an upload are cut to their last segment: whatever
    // they say, the file lands in the folder it was sent to, or not at all.
    for (const char* name : {"../../../x", "..", "/etc/passwd", "a\\..\\..\\x", "out/secret.txt",
                                    "docs/back-up/x", "secret-link"}) {
        SCOPED_TRACE(std::string("upload name: ") + name);
        // Names with a link's name are cut to their last segment, so they create a plain file
        // inside docs and never write through the link; ".." has nothing left and is refused.
        const testing::JsonAnswer answer = upload(alice, "docs", {{name, "u"}});
        if (answer.status == 200) {
            const std::string stored = answer.body["uploaded"][0];
            EXPECT_EQ(read_text(root / "docs" / stored), "u");
        } else {
            EXPECT_EQ(answer.status, 400);
        }
        EXPECT_EQ(snapshot(outside), outside_before);
        EXPECT_FALSE(fs::exists(data() / "x"));
        EXPECT_FALSE(fs::exists(data() / "workspaces" / "x"));
        prepare();
    }
}

TEST_F(Workspace, LinksAtTheEndOfAPathAreRemovedAndRenamedThemselves) {
    const testing::Person alice = person("alice");
    const fs::path outside = dir.path() / "outside";
    put(outside / "keep" / "secret.txt", "secret");
    fs::create_directories(own(alice) / "docs");
    fs::create_directory_symlink(outside / "keep", own(alice) / "folder-link");
    fs::create_symlink(outside / "keep" / "secret.txt", own(alice) / "file-link");

    // Links whose targets lie outside the root are left out of listings.
    EXPECT_EQ(names_in(alice, "."), std::vector<std::string>{"docs"}) << "links out are not listed";
    // Renaming a link moves the link itself, into another folder here; its target stays where it
    // is.
    EXPECT_EQ(as(alice, "POST", "/workspace/rename", {{"oldPath", "file-link"}, {"newPath", "docs/moved-link"}}).status, 200);
    EXPECT_TRUE(fs::is_symlink(own(alice) / "docs" / "moved-link"));
    EXPECT_EQ(as(alice, "POST", "/workspace/move", {{"paths", {"folder-link"}}, {"dest", "docs"}}).status, 200);
    EXPECT_TRUE(fs::is_symlink(own(alice) / "docs" / "folder-link"));
    // Moving the link inside the root does not change where it leads, so serving through it is
    // still refused.
    EXPECT_EQ(serve(alice, "docs/moved-link").status, 404) << "still leads outside";
    // Deleting removes the link itself, never the folder or file it points to.
    EXPECT_EQ(as(alice, "DELETE", "/workspace/files", {{"path", "docs/folder-link"}}).status, 200);
    EXPECT_EQ(as(alice, "DELETE", "/workspace/files", {{"path", "docs/moved-link"}}).status, 200);
    EXPECT_EQ(read_text(outside / "keep" / "secret.txt"), "secret");
    EXPECT_TRUE(fs::is_empty(own(alice) / "docs"));

    // A link that stays inside is followed for reading.
    put(own(alice) / "docs" / "real.txt", "real");
    // A relative target is read from the link's own folder, the root, so it resolves to
    // docs/real.txt, which is inside the root.
    fs::create_symlink("docs/real.txt", own(alice) / "inside-link.txt");
    EXPECT_EQ(serve(alice, "inside-link.txt").body, "real");
}

TEST_F(Workspace, TheSyncedFolderIsReadOnlyThroughTheExplorer) {
    const testing::Person alice = person("alice");
    put(own(alice) / "synced" / "phone" / "photo.jpg", std::string(1500, 'p'));
    put(own(alice) / "synced" / "notes.md", std::string(500, 'n'));
    put(own(alice) / "local.txt", "l");
    // An alias for synced inside the root: every write through it must be refused just like a
    // write through the real name.
    fs::create_directory_symlink("synced", own(alice) / "sync-alias");
    const auto before = snapshot(own(alice));

    // Each write touches synced on one side or the other: as the source, as the destination, as
    // the folder itself, or by way of the alias.
    const std::vector<std::pair<std::string, json>> writes = {
        {"/workspace/mkdir", {{"path", "synced/new"}}},
        {"/workspace/mkdir", {{"path", "sync-alias/new"}}},
        {"/workspace/rename", {{"oldPath", "synced/notes.md"}, {"newPath", "synced/n.md"}}},
        {"/workspace/rename", {{"oldPath", "synced/notes.md"}, {"newPath", "out.md"}}},
        {"/workspace/rename", {{"oldPath", "local.txt"}, {"newPath", "synced/local.txt"}}},
        {"/workspace/rename", {{"oldPath", "synced"}, {"newPath", "other"}}},
        {"/workspace/move", {{"paths", {"local.txt"}}, {"dest", "synced"}}},
        {"/workspace/move", {{"paths", {"synced/notes.md"}}, {"dest", "."}}},
        {"/workspace/move", {{"paths", {"local.txt"}}, {"dest", "sync-alias/phone"}}},
    };
    for (const auto& [path, body] : writes) {
        SCOPED_TRACE(path + " " + body.dump());
        const testing::JsonAnswer answer = as(alice, "POST", path, body);
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.error(), "同步文件夹只读，请在本地文件夹中修改");
    }
    for (const char* path : {"synced", "synced/notes.md", "sync-alias/notes.md"}) {
        EXPECT_EQ(as(alice, "DELETE", "/workspace/files", {{"path", path}}).status, 403) << path;
    }
    EXPECT_EQ(upload(alice, "synced/phone", {{"x.jpg", "x"}}).status, 403);
    // One part named "synced" at the root refuses the whole upload, so ok.txt is not stored
    // either.
    const testing::JsonAnswer named_synced = upload(alice, ".", {{"ok.txt", "o"}, {"synced", "s"}});
    EXPECT_EQ(named_synced.status, 403);
    EXPECT_EQ(named_synced.error(), "同步文件夹只读，请在本地文件夹中修改");
    EXPECT_EQ(snapshot(own(alice)), before);
    // Nor is it made by an upload before the first sync.
    const testing::Person carol = person("carol");
    EXPECT_EQ(upload(carol, ".", {{"synced", "s"}}).status, 403);
    // "C:\\synced" is cut to its last segment, "synced", so it is refused like the plain name.
    EXPECT_EQ(upload(carol, std::nullopt, {{"C:\\synced", "s"}}).status, 403);
    // symlink_status does not follow links, so even a dangling link named synced would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(own(carol) / "synced")));

    // Reading it is fine.
    EXPECT_EQ(names_in(alice, "synced"), (std::vector<std::string>{"notes.md", "phone"}));
    EXPECT_EQ(serve(alice, "synced/notes.md").body, std::string(500, 'n'));
    const testing::JsonAnswer status = as(alice, "GET", "/sync/status");
    ASSERT_EQ(status.status, 200);
    // Usage counts only synced, 1500 + 500 = 2000 bytes, and leaves local.txt out. The quota is 10
    // × 1024³ bytes, and the share is expected as 0.0.
    EXPECT_EQ(status.body, (json{{"usage", 2000}, {"quota", 10737418240LL}, {"usagePercent", 0.0}}));
    const testing::Person bob = person("bob");
    EXPECT_EQ(as(bob, "GET", "/sync/status").body["usage"], 0);
    EXPECT_EQ(api.send("GET", "/sync/status").status, 401);
}

TEST_F(Workspace, TheSharedFolderIsReadByTheTenantAndWrittenByItsAdministrators) {
    const testing::Person admin = person("boss", "acme", "admin");
    const testing::Person member = person("member", "acme");
    const testing::Person stranger = person("stranger", "other");
    const testing::Person loner = person("loner", std::nullopt);
    put(shared("acme") / "handbook.md", "# 手册");
    put(shared("other") / "theirs.txt", "theirs");

    // Each user sees only the shared root of their own tenant.
    EXPECT_EQ(names_in(member, ".", "/workspace/shared"), std::vector<std::string>{"handbook.md"});
    EXPECT_EQ(serve(member, "handbook.md", "", "/workspace/shared").body, "# 手册");
    EXPECT_EQ(names_in(stranger, ".", "/workspace/shared"), std::vector<std::string>{"theirs.txt"});
    EXPECT_EQ(serve(stranger, "handbook.md", "", "/workspace/shared").status, 404);
    // A climbing path is refused as invalid before any tenant boundary is reached.
    EXPECT_EQ(serve(stranger, "../acme/handbook.md", "", "/workspace/shared").status, 400);
    // A user with no tenant has no shared root, so the listing names that instead of a missing
    // file.
    const testing::JsonAnswer none = list(loner, ".", "/workspace/shared");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.error(), "没有共享文件夹");

    const auto before = snapshot(shared("acme"));
    const std::vector<std::pair<std::string, json>> writes = {
        {"/workspace/shared/mkdir", {{"path", "new"}}},
        {"/workspace/shared/rename", {{"oldPath", "handbook.md"}, {"newPath", "h.md"}}},
        {"/workspace/shared/move", {{"paths", {"handbook.md"}}, {"dest", "."}}},
    };
    // Members may read the shared root but not change it; each write is refused with the
    // administrators-only message.
    for (const auto& [path, body] : writes) {
        const testing::JsonAnswer answer = as(member, "POST", path, body);
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.error(), "只有管理员可以修改共享文件夹") << path;
    }
    EXPECT_EQ(as(member, "DELETE", "/workspace/shared/files", {{"path", "handbook.md"}}).status, 403);
    EXPECT_EQ(upload(member, ".", {{"x.txt", "x"}}, "/workspace/shared").status, 403);
    // Confirms that the refused writes above, the DELETE and the upload included, left the shared
    // folder unchanged.
    EXPECT_EQ(snapshot(shared("acme")), before);

    EXPECT_EQ(as(admin, "POST", "/workspace/shared/mkdir", {{"path", "policies"}}).status, 200);
    EXPECT_EQ(upload(admin, "policies", {{"leave.md", "# 请假"}}, "/workspace/shared").status, 200);
    EXPECT_EQ(names_in(member, "policies", "/workspace/shared"), std::vector<std::string>{"leave.md"});
    EXPECT_EQ(as(admin, "POST", "/workspace/shared/rename", {{"oldPath", "handbook.md"}, {"newPath", "policies/handbook.md"}}).status, 200);
    // Deleting policies removes it along with leave.md and the handbook moved into it.
    EXPECT_EQ(as(admin, "DELETE", "/workspace/shared/files", {{"path", "policies"}}).status, 200);
    EXPECT_TRUE(names_in(member, ".", "/workspace/shared").empty());
    // A user with no tenant has no shared root to upload into, so the answer is 404 rather than
    // 403.
    EXPECT_EQ(upload(loner, ".", {{"x.txt", "x"}}, "/workspace/shared").status, 404);
}

TEST_F(Workspace, WritesAreAnnouncedToEveryStreamThatShowsTheFolder) {
    const testing::Person admin = person("boss", "acme", "admin");
    const testing::Person member = person("member", "acme");
    const testing::Person stranger = person("stranger", "other");
    // All four streams are opened before any write, so each receives every event that concerns it.
    auto own_stream = stream_of(admin);
    auto second_stream = stream_of(admin);
    auto member_stream = stream_of(member);
    auto stranger_stream = stream_of(stranger);

    // Own writes: every stream of the writer, nobody else.
    ASSERT_EQ(as(admin, "POST", "/workspace/mkdir", {{"path", "docs"}}).status, 200);
    ASSERT_EQ(upload(admin, "docs", {{"a.txt", "a"}}).status, 200);
    for (auto* stream : {own_stream.get(), second_stream.get()}) {
        // mkdir docs changes the root "." and the upload changes docs, in that order.
        EXPECT_EQ(next_change(*stream), (json{{"root", "mine"}, {"path", "."}}));
        EXPECT_EQ(next_change(*stream), (json{{"root", "mine"}, {"path", "docs"}}));
    }
    ASSERT_EQ(as(admin, "POST", "/workspace/move", {{"paths", {"docs/a.txt"}}, {"dest", "."}}).status, 200);
    for (auto* stream : {own_stream.get(), second_stream.get()}) {
        std::set<std::string> folders;
        // A move changes the folder it left and the folder it reached, in either order, so they
        // are compared as a set.
        for (int i = 0; i < 2; ++i) folders.insert(next_change(*stream).value("path", ""));
        EXPECT_EQ(folders, (std::set<std::string>{".", "docs"})) << "both sides of a move";
    }
    // Admin and member share a tenant, so a marker first on the member's stream proves no own-root
    // event went to a colleague.
    mark(member, "own writes done");
    EXPECT_TRUE(next_is_marker(*member_stream, "own writes done")) << "a colleague does not see the own root";

    // Shared writes: every user of the tenant.
    ASSERT_EQ(as(admin, "POST", "/workspace/shared/mkdir", {{"path", "team"}}).status, 200);
    for (auto* stream : {own_stream.get(), second_stream.get(), member_stream.get()}) {
        // A shared write reaches every stream of the tenant, the writer's own included, marked
        // with root "shared".
        EXPECT_EQ(next_change(*stream), (json{{"root", "shared"}, {"path", "."}}));
    }
    mark(stranger, "shared writes done");
    EXPECT_TRUE(next_is_marker(*stranger_stream, "shared writes done")) << "another tenant hears nothing";

    // A refused write announces nothing.
    EXPECT_EQ(as(member, "POST", "/workspace/shared/mkdir", {{"path", "x"}}).status, 403);
    EXPECT_EQ(as(admin, "POST", "/workspace/mkdir", {{"path", "docs"}}).status, 409);
    mark(admin, "refusals done");
    mark(member, "refusals done");
    // A 403 and a 409 were answered, and the markers still come first, so refused writes are not
    // announced.
    EXPECT_TRUE(next_is_marker(*own_stream, "refusals done"));
    EXPECT_TRUE(next_is_marker(*member_stream, "refusals done"));
}

TEST_F(Workspace, SearchFindsNamesAndLinesInBothRoots) {
    const testing::Person alice = person("alice");
    for (int i = 0; i < 60; ++i) {
        put(own(alice) / "many" / ("match-" + std::to_string(100 + i) + ".txt"), "first line\n  hello Needle  \n");
    }
    put(own(alice) / "notes" / "plan.md", "# Plan\n\nthe NEEDLE is here\nnothing\nneedle again");
    // The NUL byte marks the file as binary, so it is not searched even though it contains the
    // word.
    put(own(alice) / "bin.dat", std::string("needle\0binary", 13));
    // The match lies past the first MiB, beyond what the search reads from a file, so huge.log is
    // not counted.
    put(own(alice) / "huge.log", std::string(1024 * 1024 + 1, 'a') + "needle");
    // A long line is cut in the result to 200 characters: "needle " is 7 of them and 193 are z.
    put(own(alice) / "long.txt", "needle " + std::string(300, 'z'));
    put(shared("acme") / "team" / "Needle-list.txt", "no match inside");
    // Links are never followed, wherever they lead.
    put(dir.path() / "outside" / "needle.txt", "needle outside");
    // Both links lead to a file containing the word, so a result from either would show that a
    // link was followed.
    fs::create_directory_symlink(dir.path() / "outside", own(alice) / "zz-folder-link");
    fs::create_symlink(dir.path() / "outside" / "needle.txt", own(alice) / "zz-file-link");

    const auto search = [&](const std::string& query) { return as(alice, "POST", "/workspace/search", {{"query", query}}); };
    const testing::JsonAnswer plan = search("nEEdle again");
    ASSERT_EQ(plan.status, 200) << plan.body;
    EXPECT_EQ(plan.body["content"], (json{{"matches", {{{"path", "notes/plan.md"}, {"root", "mine"}, {"lineNumber", 5}, {"line", "needle again"}}}},
                                          {"total", 1},
                                          {"hasMore", false}}));
    EXPECT_EQ(plan.body["filename"], (json{{"matches", json::array()}, {"total", 0}, {"hasMore", false}}));

    const testing::JsonAnswer needle = search("NEEDLE");
    ASSERT_EQ(needle.status, 200);
    // Name matches also ignore case and carry lineNumber 0 and an empty line; this one is in the
    // shared root.
    EXPECT_EQ(needle.body["filename"]["matches"],
              (json{{{"path", "team/Needle-list.txt"}, {"root", "shared"}, {"lineNumber", 0}, {"line", ""}}}));
    const json& content = needle.body["content"];
    // total counts all 63 matches while matches is capped at 50, and hasMore reports the cap.
    EXPECT_EQ(content["total"], 60 + 2 + 1) << "many/, plan.md twice, long.txt; not bin.dat nor huge.log";
    EXPECT_TRUE(content["hasMore"]);
    EXPECT_EQ(content["matches"].size(), 50u);
    // Results sort by path, so long.txt comes before many/.
    EXPECT_EQ(content["matches"][0], (json{{"path", "long.txt"}, {"root", "mine"}, {"lineNumber", 1}, {"line", "needle " + std::string(193, 'z')}}));
    // Lines are trimmed of surrounding spaces before they are returned.
    EXPECT_EQ(content["matches"][1], (json{{"path", "many/match-100.txt"}, {"root", "mine"}, {"lineNumber", 2}, {"line", "hello Needle"}}));

    const testing::JsonAnswer names = search("match-");
    EXPECT_EQ(names.body["filename"]["total"], 60);
    EXPECT_TRUE(names.body["filename"]["hasMore"]);
    EXPECT_EQ(names.body["filename"]["matches"].size(), 50u);

    // A query that is empty once whitespace is trimmed is refused.
    for (const char* blank : {"", "   ", "\n"}) {
        const testing::JsonAnswer refused = search(blank);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.error(), "请输入搜索内容");
    }
    // A user without tenant searches their own root only.
    const testing::Person loner = person("loner", std::nullopt);
    // Without a tenant there is no shared root, so acme's Needle-list.txt is not found.
    EXPECT_EQ(as(loner, "POST", "/workspace/search", {{"query", "needle"}}).body["filename"]["total"], 0);
}

TEST_F(Workspace, SpreadsheetsPreviewAsPdfFromEveryAddressFormOfTheirFile) {
    const testing::Person alice = person("alice", "acme");
    const testing::Person mallory = person("mallory", "other");
    put(own(alice) / "表格" / "sales.csv", "地区,金额\n华东,120\n华北,80\n");
    put(shared("acme") / "budget.csv", "item,cost\nrent,900\n");
    put(own(alice) / "notes.txt", "not a sheet");

    // An attachment of a conversation only alice reads.
    const std::string conversation_id = conversation(alice)["id"];
    // Attaches a CSV to alice's conversation; the answer is an array whose first item holds the
    // new part's id.
    httplib::MultipartFormDataItems items{{"files", "a,b\n1,2\n", "table.csv", "text/csv"}};
    auto client = service.client();
    const auto attached = client.Post("/conversations/" + conversation_id + "/attachment",
                                      {{"Authorization", "Bearer " + alice.token}}, items);
    ASSERT_TRUE(attached && attached->status == 200);
    const std::string part = json::parse(attached->body).at(0)["id"];
    const std::string base = "http://127.0.0.1:" + std::to_string(service.port());

    const auto preview = [&](const testing::Person& who, const std::string& query) {
        return testing::raw_get(service.port(), "/workspace/preview-xlsx?" + query + "&token=" + who.token);
    };
    struct Case {
        std::string label;
        std::string query;
    };
    // The same kind of sheet reached as an own path, as own and shared serve URLs (the token
    // inside the URL plays no part here; the caller's token is checked), as a conversation and
    // part, and as an attachment URL.
    const std::vector<Case> readable = {
        {"own path", "path=" + encoded("表格/sales.csv")},
        {"own serve URL", "url=" + encoded(base + "/workspace/serve?path=" + encoded("表格/sales.csv") + "&token=x")},
        {"shared serve URL", "url=" + encoded(base + "/workspace/shared/serve?path=budget.csv")},
        {"session and part", "session=" + conversation_id + "&part=" + part},
        {"attachment URL", "url=" + encoded("/conversations/" + conversation_id + "/attachment/" + part)},
    };
    for (const Case& c : readable) {
        SCOPED_TRACE(c.label);
        const testing::RawResponse answer = preview(alice, c.query);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_TRUE(answer.body.starts_with("%PDF")) << answer.body.substr(0, 64);
        EXPECT_EQ(answer.header("Content-Type"), "application/pdf");
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    }

    // Files that are not spreadsheets or are missing are refused, as are climbing paths, requests
    // naming no source, other hosts and URLs that climb; none of the answers is a PDF.
    const std::vector<std::pair<Case, int>> refused = {
        {{"not a spreadsheet", "path=notes.txt"}, 400},
        {{"missing file", "path=gone.csv"}, 404},
        {{"climbing path", "path=" + encoded("../x.csv")}, 400},
        {{"no source", "name=x.csv"}, 400},
        {{"foreign address", "url=" + encoded("http://elsewhere.example/secret.csv")}, 400},
        {{"climbing URL", "url=" + encoded("/workspace/serve?path=../../etc/x.csv")}, 400},
    };
    for (const auto& [c, status] : refused) {
        SCOPED_TRACE(c.label);
        const testing::RawResponse answer = preview(alice, c.query);
        EXPECT_EQ(answer.status, status) << answer.body;
        EXPECT_FALSE(answer.body.starts_with("%PDF"));
    }
    // Every form that names a root rather than a file: a folder, no sheet.
    const std::vector<Case> roots = {
        {"root path", "path=."},
        {"empty path", "path="},
        {"serve URL without a path", "url=" + encoded("/workspace/serve")},
        {"serve URL with an empty path", "url=" + encoded(base + "/workspace/serve?path=")},
        {"shared serve URL without a path", "url=" + encoded("/workspace/shared/serve")},
        {"shared serve URL of the root", "url=" + encoded("/workspace/shared/serve?path=.")},
    };
    for (const Case& c : roots) {
        SCOPED_TRACE(c.label);
        const testing::RawResponse answer = preview(alice, c.query);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_NE(answer.body.find("该文件不是表格，无法预览"), std::string::npos) << answer.body;
    }
    // Another user's files stay theirs, through every form.
    EXPECT_EQ(preview(mallory, "session=" + conversation_id + "&part=" + part).status, 403);
    EXPECT_EQ(preview(mallory, "url=" + encoded(base + "/workspace/shared/serve?path=budget.csv")).status, 404);
    EXPECT_EQ(preview(mallory, "path=" + encoded("表格/sales.csv")).status, 404);
    EXPECT_EQ(testing::raw_get(service.port(), "/workspace/preview-xlsx?path=x.csv").status, 401);
}

TEST(WorkspaceSearch, StopsAtItsLimits) {
    testing::TempDir dir;
    // Thirty files f10.txt to f39.txt, each holding "needle\n", which is 7 bytes.
    for (int i = 0; i < 30; ++i) testing::write_file(dir.path() / ("f" + std::to_string(10 + i) + ".txt"), "needle\n");
    workspace::SearchLimits limits;
    limits.max_entries = 10;
    // Only 10 entries are visited, so 10 of the 30 files are found.
    EXPECT_EQ(workspace::search({{workspace::RootKind::Mine, dir.path()}}, "needle", limits).content.total, 10u);
    limits = {};
    // 28 bytes is enough to read exactly 4 of the 7-byte files.
    limits.max_bytes_read = 7 * 4;
    EXPECT_EQ(workspace::search({{workspace::RootKind::Mine, dir.path()}}, "needle", limits).content.total, 4u);
    limits = {};
    limits.max_matches = 3;
    // "F1" matches the names f10 to f19 regardless of case, 10 in all, but only 3 are returned.
    const auto result = workspace::search({{workspace::RootKind::Mine, dir.path()}}, "F1", limits);
    EXPECT_EQ(result.filename.total, 10u);
    EXPECT_EQ(result.filename.matches.size(), 3u);
    EXPECT_TRUE(result.filename.has_more);
    // A root that does not exist gives empty results instead of failing.
    EXPECT_EQ(workspace::search({{workspace::RootKind::Mine, dir.path() / "missing"}}, "x").filename.total, 0u);
}

}  // namespace
}  // namespace uvra
