/*
 * Uploads documents as multipart forms, either through the page's own form or under a
 * /plugin/<name> prefix, and checks how the service stores, serves, ranges, deletes and previews
 * them. The Documents fixture reaches the service three ways: post_form sends a form through the
 * HTTP client, raw writes a hand-built request so that headers such as Range arrive exactly as
 * written and HEAD can be tested, and as() sends JSON. files_in_data lists the data folder so
 * tests can check what reached disk. A document answers only to its owner's token and under the
 * prefix it was uploaded through.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "chat_fixture.hpp"
#include "http/user_content.hpp"

namespace uvra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj";
const std::string kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const std::string kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Percent-encodes text for a query parameter; the preview test uses it to pass a whole URL as one
// value.
std::string encoded(std::string_view text) { return testing::query_encoded(text); }

class Documents : public testing::ChatTest {
protected:
    // The service's data folder inside the fixture's temp directory; uploaded bytes land below it.
    fs::path data() const { return dir.path() / "data"; }

    // A document upload under `prefix` ("" for the page's own form, else
    // "/plugin/<name>") with the given multipart fields.
    testing::JsonAnswer post_form(const testing::Person& who, const std::string& prefix,
                                  const httplib::MultipartFormDataItems& items) {
        // Returns a default JsonAnswer when no response arrives; otherwise the body is parsed
        // without throwing, so a non-JSON body becomes a discarded value instead of aborting the
        // test.
        auto client = service.client();
        const auto result = client.Post(prefix + "/api/documents", {{"Authorization", "Bearer " + who.token}}, items);
        testing::JsonAnswer answer;
        if (!result) return answer;
        answer.status = result->status;
        answer.body = json::parse(result->body, nullptr, false);
        return answer;
    }

    // The record of a new document that must be stored.
    json store(const testing::Person& who, const std::string& prefix, const std::string& filename,
               const std::string& content) {
        // Always sent as one "file" field with a generic octet-stream type, so the type the
        // service reports comes from the name or the bytes, not from the form.
        const testing::JsonAnswer answer =
            post_form(who, prefix, {{"file", content, filename, "application/octet-stream"}});
        EXPECT_EQ(answer.status, 200) << filename << " " << answer.body;
        return answer.body;
    }

    testing::RawResponse raw(const std::optional<testing::Person>& who, const std::string& method,
                             const std::string& target, const std::string& extra_headers = "") {
        // With no person the request has no Authorization header; Connection: close asks the
        // server to end the connection after its answer.
        const std::string auth = who ? "Authorization: Bearer " + who->token + "\r\n" : "";
        return testing::raw_request(service.port(), method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                                                        extra_headers + "Connection: close\r\n\r\n");
    }

    static std::string file_url(const std::string& prefix, const std::string& id) {
        return prefix + "/api/documents/" + id + "/file";
    }

    static std::string error_of(const testing::RawResponse& answer) {
        return json::parse(answer.body, nullptr, false).value("error", "");
    }

    // Every file below the data folder, as paths relative to it.
    std::vector<std::string> files_in_data() const {
        std::vector<std::string> files;
        // Walks every folder below data(); the paths come back relative, for example
        // "documents/<id>".
        for (const auto& entry : fs::recursive_directory_iterator(data())) {
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), data()).string());
        }
        return files;
    }
};

TEST_F(Documents, AreServedWithTheirTypeAndInlineOnlyWhenNothingInThemCanRun) {
    const testing::Person alice = person("alice");
    struct Case {
        std::string prefix;
        std::string name;
        std::string content;
        std::string query;
        std::string type;
        std::string disposition;
    };
    // Each row lists prefix, name, bytes and query, then the expected type and
    // Content-Disposition. filename= holds an ASCII form and filename* the UTF-8 name
    // percent-encoded, so the two-character non-ASCII name becomes "__" in the ASCII form. Only
    // types a browser can't run are inline, and ?download=1 makes even a PDF an attachment.
    const std::vector<Case> cases = {
        {"", "report.pdf", kPdf, "", "application/pdf",
         "inline; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
        {"/plugin/notes", "report.pdf", kPdf, "?download=1", "application/pdf",
         "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
        // The name decides over the bytes; an office document is downloaded, its type still told.
        {"/plugin/notes", "disguised.docx", kPdf, "", kDocx,
         "attachment; filename=\"disguised.docx\"; filename*=UTF-8''disguised.docx"},
        {"/plugin/sheets", "数据.xlsx", std::string("PK\x03\x04\x14\0", 6), "", kXlsx,
         "attachment; filename=\"__.xlsx\"; filename*=UTF-8''%E6%95%B0%E6%8D%AE.xlsx"},
        // Without a known extension the bytes decide.
        {"", "scan", kPdf, "", "application/pdf", "inline; filename=\"scan\"; filename*=UTF-8''scan"},
        {"", "notes.txt", "第一行\n", "", "text/plain; charset=utf-8",
         "inline; filename=\"notes.txt\"; filename*=UTF-8''notes.txt"},
        {"", "pic.png", "\x89PNG\r\n\x1a\n", "", "image/png", "inline; filename=\"pic.png\"; filename*=UTF-8''pic.png"},
        // Nothing a browser could run is ever shown on the service's origin.
        {"/plugin/notes", "page.html", "<script>alert(1)</script>", "", "text/html; charset=utf-8",
         "attachment; filename=\"page.html\"; filename*=UTF-8''page.html"},
        {"", "logo.svg", "<svg onload=alert(1)/>", "", "image/svg+xml",
         "attachment; filename=\"logo.svg\"; filename*=UTF-8''logo.svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + " " + c.name + c.query);
        const json stored = store(alice, c.prefix, c.name, c.content);
        ASSERT_TRUE(stored.contains("id"));
        // The upload answer holds exactly these four fields, with size in bytes of the content.
        EXPECT_EQ(stored, (json{{"id", stored["id"]}, {"filename", c.name}, {"mimeType", c.type},
                                {"size", c.content.size()}}));
        EXPECT_EQ(stored["id"].get<std::string>().size(), 26u) << "a ULID";
        const std::string target = file_url(c.prefix, stored["id"]) + c.query;
        // HEAD must give the same headers as GET, including the full Content-Length, but with an
        // empty body.
        for (const std::string method : {"HEAD", "GET"}) {
            SCOPED_TRACE(method);
            const testing::RawResponse answer = raw(alice, method, target);
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, method == "GET" ? c.content : "");
            EXPECT_EQ(answer.header("Content-Type"), c.type);
            EXPECT_EQ(answer.header("Content-Disposition"), c.disposition);
            EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.content.size()));
            EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
            EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(answer.header("Content-Security-Policy"), http::kUserContentPolicy);
        }
        // The preview's probe for the type: the first byte alone.
        const testing::RawResponse probe = raw(alice, "GET", target, "Range: bytes=0-0\r\n");
        // A one-byte range gets 206, that byte, the total size after the slash, and the same type
        // as the full answer.
        EXPECT_EQ(probe.status, 206);
        EXPECT_EQ(probe.body, c.content.substr(0, 1));
        EXPECT_EQ(probe.header("Content-Range"), "bytes 0-0/" + std::to_string(c.content.size()));
        EXPECT_EQ(probe.header("Content-Type"), c.type);
    }
    // Links carry the token in the query.
    const json pdf = store(alice, "", "linked.pdf", kPdf);
    // raw_get sends no Authorization header, so only the token query parameter can sign this
    // request in.
    const testing::RawResponse linked =
        testing::raw_get(service.port(), file_url("", pdf["id"]) + "?token=" + alice.token);
    EXPECT_EQ(linked.status, 200);
    EXPECT_EQ(linked.body, kPdf);
}

TEST_F(Documents, AreTheirOwnersAloneAndAnsweredOnlyUnderTheAppTheyWereMadeThrough) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    // The same owner stores one document under an app and one through the page form; each answers
    // only under its own prefix.
    const std::string in_notes = store(alice, "/plugin/notes", "a.pdf", kPdf)["id"];
    const std::string on_page = store(alice, "", "b.pdf", kPdf)["id"];

    struct Case {
        std::string label;
        std::optional<testing::Person> who;
        std::string target;
        int status;
    };
    // A wrong app, wrong prefix, wrong owner, unknown id and percent-encoded path climb all get
    // the same 404, so the answer doesn't show whether the id exists for someone else. A missing
    // token gives 401, and an app name that isn't one plain segment of at most 64 characters gives
    // 400.
    const std::vector<Case> cases = {
        {"owner, own app", alice, file_url("/plugin/notes", in_notes), 200},
        {"owner, page form", alice, file_url("", on_page), 200},
        {"another app", alice, file_url("/plugin/notes2", in_notes), 404},
        {"app's document on the page form", alice, file_url("", in_notes), 404},
        {"page's document under an app", alice, file_url("/plugin/notes", on_page), 404},
        {"another user", bob, file_url("/plugin/notes", in_notes), 404},
        {"another user, page form", bob, file_url("", on_page), 404},
        {"no such id", alice, file_url("", "01ARZ3NDEKTSV4RRFFQ69G5FAV"), 404},
        {"an id climbing out", alice, file_url("", "..%2F..%2Fuvra.db"), 404},
        {"signed out", std::nullopt, file_url("/plugin/notes", in_notes), 401},
        {"app name with a space", alice, file_url("/plugin/no%20tes", in_notes), 400},
        {"app name of dots", alice, file_url("/plugin/..", in_notes), 400},
        {"app name with a slash", alice, file_url("/plugin/a%2Fb", in_notes), 400},
        {"app name too long", alice, file_url("/plugin/" + std::string(65, 'n'), in_notes), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::string method : {"GET", "HEAD"}) {
            const testing::RawResponse answer = raw(c.who, method, c.target);
            EXPECT_EQ(answer.status, c.status) << method;
            // HEAD has no body, so the error text is read from GET answers only.
            if (method == "GET") {
                if (c.status == 200) {
                    EXPECT_EQ(answer.body, kPdf);
                } else if (c.status == 404) {
                    EXPECT_EQ(error_of(answer), "文件不存在或已被删除");
                }
            }
        }
    }
    // The longest plain name is a name.
    const std::string long_app = "/plugin/" + std::string(64, 'n');
    const std::string in_long = store(alice, long_app, "c.pdf", kPdf)["id"];
    EXPECT_EQ(raw(alice, "GET", file_url(long_app, in_long)).status, 200);
}

TEST_F(Documents, DeletingRemovesTheDocumentForItsOwnerOnly) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const std::string id = store(alice, "/plugin/notes", "gone.txt", "bytes")["id"];
    // The stored bytes sit at documents/<id> under the data folder, named by the id alone.
    const fs::path file = data() / "documents" / id;
    ASSERT_TRUE(fs::exists(file));

    const std::string target = "/plugin/notes/api/documents/" + id;
    // bob, the wrong app, the page form and no token are each refused, and the file survives every
    // refusal.
    for (const auto& [who, prefix, status] :
         {std::tuple{std::optional<testing::Person>(bob), std::string("/plugin/notes"), 404},
          std::tuple{std::optional<testing::Person>(alice), std::string("/plugin/other"), 404},
          std::tuple{std::optional<testing::Person>(alice), std::string(""), 404},
          std::tuple{std::optional<testing::Person>(), std::string("/plugin/notes"), 401}}) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(raw(who, "DELETE", prefix + "/api/documents/" + id).status, status);
        EXPECT_TRUE(fs::exists(file));
    }

    // The owner's DELETE under the right prefix answers {"ok": true} and removes the file from
    // disk; after that the id gives 404 both for reading and for deleting.
    const testing::JsonAnswer deleted = as(alice, "DELETE", target);
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.body, (json{{"ok", true}}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(raw(alice, "GET", file_url("/plugin/notes", id)).status, 404);
    EXPECT_EQ(as(alice, "DELETE", target).status, 404) << "nothing left to delete";
}

TEST_F(Documents, HostileNamesAreStoredAsSafeNamesAndAnsweredSafely) {
    const testing::Person alice = person("alice");
    struct Case {
        std::string sent;
        std::string stored;
        std::string ascii;
    };
    // sent is the uploaded name, stored is the name the service records, and ascii is the header's
    // filename= form. A path is cut to its last segment, leading dots and control or separator
    // characters are removed, and an invalid UTF-8 byte becomes U+FFFD in the stored name and "_"
    // in the ASCII form. A name with nothing usable left gets the service's default name.
    const std::vector<Case> cases = {
        {"../../etc/passwd", "passwd", "passwd"},
        {"..\\..\\boot.ini", "boot.ini", "boot.ini"},
        {"/absolute/evil.txt", "evil.txt", "evil.txt"},
        {"..", "文件", "__"},
        {"..hidden.txt", "hidden.txt", "hidden.txt"},
        {"tab\there\x01\x1b[0m.txt", "tabhere[0m.txt", "tabhere[0m.txt"},
        {"line\xE2\x80\xA8sep.txt", "linesep.txt", "linesep.txt"},
        {"bad\xFFutf8.txt", "bad\xEF\xBF\xBDutf8.txt", "bad_utf8.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        const json stored = store(alice, "/plugin/notes", c.sent, "content");
        EXPECT_EQ(stored["filename"], c.stored);
        const testing::RawResponse answer = raw(alice, "GET", file_url("/plugin/notes", stored["id"]));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "content");
        const std::string disposition = answer.header("Content-Disposition");
        EXPECT_TRUE(disposition.find("filename=\"" + c.ascii + "\"") != std::string::npos) << disposition;
        // No CR, LF or tab reaches the header, whatever the name held.
        EXPECT_EQ(disposition.find_first_of("\r\n\t"), std::string::npos) << disposition;
    }
    // Whatever the names, the bytes went under the documents folder by id and nowhere else.
    for (const std::string& file : files_in_data()) {
        // The database file and any file whose name begins like it are the only files allowed
        // outside documents/.
        if (file.starts_with("uvra.db")) continue;
        EXPECT_TRUE(file.starts_with("documents/")) << file;
        // Every stored file is named by a 26-character id, never by the name that was sent.
        EXPECT_EQ(fs::path(file).filename().string().size(), 26u) << file;
    }
}

TEST_F(Documents, UploadsAreStreamedToDiskAndRefusedWhole) {
    const testing::Person alice = person("alice");
    // Beyond every limit of the bodies the service reads into memory.
    std::string big(30 * 1024 * 1024, 'x');
    // Every 4096th byte gets a letter cycling from a to z, so a range served from the wrong offset
    // would not match the expected slice.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    const json stored = store(alice, "", "big.bin", big);
    EXPECT_EQ(stored["size"], big.size());
    // The suffix range "-5000" asks for the last 5000 bytes.
    const testing::RawResponse tail = raw(alice, "GET", file_url("", stored["id"]), "Range: bytes=-5000\r\n");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, big.substr(big.size() - 5000));
    const testing::RawResponse beyond = raw(alice, "GET", file_url("", stored["id"]),
                                            "Range: bytes=" + std::to_string(big.size()) + "-\r\n");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */" + std::to_string(big.size()));

    // A snapshot of the data folder, compared at the end with the folder after the refused
    // uploads.
    const std::vector<std::string> before = files_in_data();
    struct Case {
        std::string label;
        httplib::MultipartFormDataItems items;
        int status;
        std::string error;
    };
    // The form needs exactly one part named "file"; a plain field, a file under another name, or
    // two file parts are refused with an error text.
    const std::vector<Case> cases = {
        {"no file", {{"name", "x", "", ""}}, 400, "请选择要上传的文件"},
        {"a file under another field", {{"files", "x", "x.txt", "text/plain"}}, 400, "请选择要上传的文件"},
        {"two files", {{"file", "a", "a.txt", "text/plain"}, {"file", "b", "b.txt", "text/plain"}}, 400,
         "一次只能上传一个文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const testing::JsonAnswer answer = post_form(alice, "/plugin/notes", c.items);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body.value("error", ""), c.error);
    }
    // One byte over the limit is refused, and none of it is kept.
    const size_t over_limit = (size_t{1} << 30) + 1;
    const std::string form_head = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"huge.bin\"\r\n\r\n";
    // The request declares the oversized Content-Length and opens a form part; the last argument
    // sizes the rest of the body so that what is sent matches the declared length. The expected
    // answer is 413 with an error text, and nothing may be stored.
    const testing::RawResponse too_large = testing::raw_request(
        service.port(),
        "POST /api/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + alice.token +
            "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " + std::to_string(over_limit) +
            "\r\nConnection: close\r\n\r\n" + form_head,
        over_limit - form_head.size());
    EXPECT_EQ(too_large.status, 413);
    EXPECT_EQ(error_of(too_large), "文件过大");
    // A missing token and an app name containing a space are refused too.
    const testing::RawResponse signed_out = raw(std::nullopt, "POST", "/plugin/notes/api/documents");
    EXPECT_EQ(signed_out.status, 401);
    const testing::JsonAnswer bad_app = post_form(alice, "/plugin/a%20b", {{"file", "x", "x.txt", "text/plain"}});
    EXPECT_EQ(bad_app.status, 400);
    EXPECT_EQ(files_in_data(), before) << "refused uploads leave nothing behind";
}

TEST_F(Documents, SpreadsheetDocumentsPreviewAsPdfThroughTheirFileUrl) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    // Absolute URLs below name this service's own host and port.
    const std::string base = "http://127.0.0.1:" + std::to_string(service.port());
    const std::string in_app = store(alice, "/plugin/sheets", "销售.csv", "地区,金额\n华东,120\n")["id"];
    const std::string on_page = store(alice, "", "budget.csv", "item,cost\nrent,900\n")["id"];
    const std::string text = store(alice, "", "notes.txt", "not a sheet")["id"];

    // The file URL is percent-encoded into a single url parameter, and the token travels in the
    // query because raw_get sends no header.
    const auto preview = [&](const testing::Person& who, const std::string& url) {
        return testing::raw_get(service.port(), "/workspace/preview-xlsx?url=" + encoded(url) + "&token=" + who.token);
    };
    // An absolute URL under an app with its own token query, a bare path and an absolute page-form
    // URL are all accepted, and each answer is a PDF rendered from the CSV.
    for (const std::string& url :
         {base + file_url("/plugin/sheets", in_app) + "?token=x", file_url("", on_page), base + file_url("", on_page)}) {
        SCOPED_TRACE(url);
        const testing::RawResponse answer = preview(alice, url);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_TRUE(answer.body.starts_with("%PDF")) << answer.body.substr(0, 64);
        EXPECT_EQ(answer.header("Content-Type"), "application/pdf");
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    }
    struct Case {
        std::string label;
        testing::Person who;
        std::string url;
        int status;
    };
    // The same owner and prefix rules as for reading the file apply: a wrong user or app gives
    // 404, a file that isn't a spreadsheet gives 400, and a malformed app name gives 400, none of
    // them with PDF bytes.
    const std::vector<Case> refused = {
        {"another user", bob, file_url("/plugin/sheets", in_app), 404},
        {"another app", alice, file_url("/plugin/other", in_app), 404},
        {"the page form of an app's document", alice, file_url("", in_app), 404},
        {"not a spreadsheet", alice, file_url("", text), 400},
        {"an app name that is none", alice, file_url("/plugin/..", in_app), 400},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.label);
        const testing::RawResponse answer = preview(c.who, c.url);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_FALSE(answer.body.starts_with("%PDF"));
    }
}

}  // namespace
}  // namespace uvra
