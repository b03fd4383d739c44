/*
 * Tests how attachments are named, typed, stored and served. Some tests check the header and
 * file-name helpers directly. The rest go through a running chat service: multipart uploads to
 * /conversations/<id>/attachment, reads with a bearer header or a token query, HEAD and ranges,
 * size caps, membership checks, image thumbnails, file references in messages, web chat and saving
 * into a workspace. The Attachments fixture adds upload, uploaded and fetch helpers on top of
 * ChatTest's service, data directory, people and conversations. Expected values are written out
 * whole, so a case shows exactly which header or path the service must produce.
 */
#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "chat_fixture.hpp"
#include "files/file_name.hpp"
#include "http/content_disposition.hpp"
#include "http/user_content.hpp"

namespace uvra {
namespace {

using nlohmann::json;

// One multipart file part: its file name, its bytes and the type the client declares.
struct Upload {
    std::string filename;
    std::string content;
    std::string type;
};

// Status 0 with a null body stands for a request that got no answer at all.
struct Answer {
    int status = 0;
    json body;
};

// A noisy RGB picture, so that it does not compress to next to nothing.
std::string png_of(int width, int height) {
    // The size is computed in size_t so the product cannot overflow int. For 800x400 it is 960000
    // bytes.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    // A fixed seed makes the picture identical on every run. Each 32-bit draw is cut to its low
    // byte.
    std::mt19937 random(7);
    for (auto& value : pixels) value = static_cast<unsigned char>(random());
    std::string png;
    // The writer hands the PNG over in chunks; the lambda appends each chunk to the string passed
    // as context. The row stride is width*3 because the rows are packed RGB.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
        &png, width, height, 3, pixels.data(), width * 3);
    return png;
}

// Names that cannot come through a form (line breaks end a part's
// header) but may be in the database from elsewhere.
TEST(AttachmentNames, NeverBreakAHeaderOrLeaveTheirFolder) {
    // disposition is the whole expected header, or "" to skip that check; folder_entry is the
    // expected file name on disk.
    struct Case {
        std::string name;
        std::string disposition;
        std::string folder_entry;
    };
    // In the quoted filename, control bytes and backslashes become "_", while filename* keeps
    // every byte %-escaped. On disk, control bytes are dropped, invalid UTF-8 becomes U+FFFD and
    // only the last path component survives. " . " falls back to the default name, and a 300-byte
    // name is cut to kMaxFileNameBytes, losing its extension.
    const std::vector<Case> cases = {
        {"evil\r\nX-Injected: 1.txt",
         "inline; filename=\"evil__X-Injected: 1.txt\"; filename*=UTF-8''evil%0D%0AX-Injected%3A%201.txt",
         "evilX-Injected: 1.txt"},
        {"tab\there\x7f.txt", "inline; filename=\"tab_here_.txt\"; filename*=UTF-8''tab%09here%7F.txt", "tabhere.txt"},
        {"bad\xff\xfe.txt", "inline; filename=\"bad__.txt\"; filename*=UTF-8''bad%FF%FE.txt", "bad\uFFFD\uFFFD.txt"},
        {"C:\\dir\\..\\x.txt", "inline; filename=\"C:_dir_.._x.txt\"; filename*=UTF-8''C%3A%5Cdir%5C..%5Cx.txt", "x.txt"},
        {" . ", "inline; filename=\" . \"; filename*=UTF-8''%20.%20", "附件"},
        {std::string(300, 'a') + ".txt", "", std::string(files::kMaxFileNameBytes, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.disposition.empty()) {
            EXPECT_EQ(http::content_disposition(http::Disposition::Inline, c.name), c.disposition);
        }
        // The second argument is the fallback used when nothing usable is left, as " . " shows.
        EXPECT_EQ(files::safe_file_name(c.name, "附件"), c.folder_entry);
    }
}

class Attachments : public testing::ChatTest {
protected:
    Answer upload(const testing::Person& who, const std::string& conversation_id, const std::vector<Upload>& files) {
        httplib::MultipartFormDataItems items;
        // Every file goes in a part named "files", in the given order.
        for (const Upload& file : files) items.push_back({"files", file.content, file.filename, file.type});
        auto client = service.client();
        const auto result = client.Post("/conversations/" + conversation_id + "/attachment",
                                        {{"Authorization", "Bearer " + who.token}}, items);
        if (!result) return {};
        // Parsing without exceptions turns a non-JSON answer into a discarded value instead of
        // throwing.
        return {result->status, json::parse(result->body, nullptr, false)};
    }

    // The attachment's id, uploaded alone.
    std::string uploaded(const testing::Person& who, const std::string& conversation_id, const Upload& file) {
        const Answer answer = upload(who, conversation_id, {file});
        EXPECT_EQ(answer.status, 200) << answer.body;
        // The upload answers an array with one entry per file; the id of the first entry is used.
        return answer.body.at(0).value("id", "");
    }

    httplib::Result fetch(const testing::Person& who, const std::string& path, httplib::Headers headers = {},
                          bool head = false) {
        // The caller's headers are kept and the bearer header is added; head selects HEAD instead
        // of GET.
        headers.emplace("Authorization", "Bearer " + who.token);
        auto client = service.client();
        return head ? client.Head(path, headers) : client.Get(path, headers);
    }

    // Each person's workspace is data/workspaces/<person id>.
    std::filesystem::path workspace_of(const testing::Person& who) { return dir.path() / "data" / "workspaces" / who.id; }
};

// What a member's browser is told about a file another member declared:
// only types that cannot run script are shown, everything else is saved.
TEST(UserContent, OnlyTypesThatCannotRunScriptAreShownInline) {
    struct Case {
        std::string declared;
        std::string content_type;  // "" for a download (application/octet-stream)
    };
    // The rule the cases fix: only a short list of image, PDF, audio, video and plain-text types
    // is shown inline. Everything else, including anything malformed, is served as a download.
    // Matching ignores case and outer spaces, and parameters are dropped. text/plain keeps only a
    // well-formed charset, lower-cased, so "Text/Plain;Charset=\"GBK\"" gives "text/plain;
    // charset=gbk", while an empty charset or one followed by CR LF gives utf-8.
    const std::vector<Case> cases = {
        // documents that run script, in any spelling
        {"text/html", ""},
        {"Text/HTML", ""},
        {"TEXT/HTML; charset=utf-8", ""},
        {"text/xsl", ""},
        {"text/xml", ""},
        {"application/xml", ""},
        {"application/xhtml+xml", ""},
        {"image/svg+xml", ""},
        {"Image/SVG+XML", ""},
        {"application/javascript", ""},
        {"text/javascript", ""},
        {"multipart/x-mixed-replace; boundary=x", ""},
        {"application/x-shockwave-flash", ""},
        // not worth showing, still not trusted
        {"text/csv", ""},
        {"application/octet-stream", ""},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ""},
        // empty and malformed
        {"", ""},
        {"garbage", ""},
        {"image/", ""},
        {"/png", ""},
        {"image/png/x", ""},
        {"audio/../text/html", ""},
        {"text/plain,text/html", ""},
        {"text /plain", ""},
        {"image/p\xC3\xA9ng", ""},
        // shown: the essence in lower case, parameters dropped
        {"image/png", "image/png"},
        {"image/PNG", "image/png"},
        {" image/jpeg ", "image/jpeg"},
        {"image/gif; foo=bar", "image/gif"},
        {"image/webp", "image/webp"},
        {"image/bmp", "image/bmp"},
        {"image/avif", "image/avif"},
        {"image/x-icon", "image/x-icon"},
        {"application/pdf", "application/pdf"},
        {"Application/PDF; name=x.pdf", "application/pdf"},
        {"audio/mpeg", "audio/mpeg"},
        {"AUDIO/Ogg; codecs=opus", "audio/ogg"},
        {"video/mp4", "video/mp4"},
        // plain text keeps a well-formed charset, and only that; UTF-8 when it has none
        {"text/plain", "text/plain; charset=utf-8"},
        {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
        {"Text/Plain;Charset=\"GBK\"", "text/plain; charset=gbk"},
        {"text/plain; format=flowed; charset=utf-8", "text/plain; charset=utf-8"},
        {"text/plain; charset=utf-8\r\nX-Injected: 1", "text/plain; charset=utf-8"},
        {"text/plain; charset=", "text/plain; charset=utf-8"},
        {"text/plain; charset=gbk", "text/plain; charset=gbk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("declared: \"" + c.declared + "\"");
        // The answer depends only on the declared type string, never on the file's bytes.
        const http::UserContentAnswer answer = http::user_content_answer(c.declared);
        if (c.content_type.empty()) {
            EXPECT_EQ(answer.disposition, http::Disposition::Attachment);
            EXPECT_EQ(answer.content_type, "application/octet-stream");
        } else {
            EXPECT_EQ(answer.disposition, http::Disposition::Inline);
            EXPECT_EQ(answer.content_type, c.content_type);
        }
    }
}

TEST_F(Attachments, FilesComeBackAsUserContentThatNeverRunsOnTheServicesOrigin) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    // Uploaded by one member, opened by another: the case that matters.
    const std::string id = conversation(alice, {{"kind", "group"}, {"members", {"bob"}}})["id"];
    struct Case {
        std::string filename;
        std::string type;
        std::string stored;  // the essence of the declared type
        std::string content_type;
        std::string disposition;  // what the header must be, whole
    };
    // stored is the lower-cased essence, or application/octet-stream when the declared type does
    // not parse. text/html is stored as declared yet served as a download. In the quoted filename
    // each non-ASCII character becomes one "_" ("报告" gives "__"), while filename* keeps the UTF-8
    // bytes %-escaped.
    const std::vector<Case> cases = {
        {"plain.txt", "text/plain", "text/plain", "text/plain; charset=utf-8",
         "inline; filename=\"plain.txt\"; filename*=UTF-8''plain.txt"},
        {"say \"hi\".txt", "text/plain; charset=UTF-8", "text/plain", "text/plain; charset=utf-8",
         "inline; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt"},
        {"photo.png", "Image/PNG", "image/png", "image/png", "inline; filename=\"photo.png\"; filename*=UTF-8''photo.png"},
        {"报告.pdf", "application/pdf", "application/pdf", "application/pdf",
         "inline; filename=\"__.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf"},
        {"../../etc/passwd", "application/octet-stream", "application/octet-stream", "application/octet-stream",
         "attachment; filename=\"../../etc/passwd\"; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd"},
        {"page.html", "Text/HTML", "text/html", "application/octet-stream",
         "attachment; filename=\"page.html\"; filename*=UTF-8''page.html"},
        {"style.xsl", "text/xsl", "text/xsl", "application/octet-stream",
         "attachment; filename=\"style.xsl\"; filename*=UTF-8''style.xsl"},
        {"logo.svg", "image/svg+xml", "image/svg+xml", "application/octet-stream",
         "attachment; filename=\"logo.svg\"; filename*=UTF-8''logo.svg"},
        {"clip.mp3", "audio/mpeg", "audio/mpeg", "audio/mpeg", "inline; filename=\"clip.mp3\"; filename*=UTF-8''clip.mp3"},
        {"odd", "not a type", "application/octet-stream", "application/octet-stream",
         "attachment; filename=\"odd\"; filename*=UTF-8''odd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filename);
        const std::string content = "content of " + c.filename;
        const Answer answer = upload(bob, id, {{c.filename, content, c.type}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        ASSERT_EQ(answer.body.size(), 1u);
        const json& stored = answer.body[0];
        // The name is returned as uploaded even when it holds path parts; sanitising happens only
        // in headers and on disk.
        EXPECT_EQ(stored["filename"], c.filename) << "the original name is kept";
        EXPECT_EQ(stored["mimeType"], c.stored);
        EXPECT_EQ(stored["size"], content.size());
        EXPECT_EQ(stored["sessionID"], id);
        EXPECT_EQ(stored["conversationID"], id);

        // Both route prefixes, with and without thumb, must serve the same bytes and headers. None
        // of these uploads decodes as an image, so thumb returns the original.
        for (const std::string prefix : {"/conversations/", "/session/"}) {
            for (const std::string query : {"", "&thumb=true"}) {
                // Read raw: the client library would decode the header's %-escapes.
                const testing::RawResponse served = testing::raw_get(
                    service.port(),
                    prefix + id + "/attachment/" + stored["id"].get<std::string>() + "?token=" + alice.token + query);
                EXPECT_EQ(served.status, 200);
                EXPECT_EQ(served.body, content);
                EXPECT_EQ(served.header("Content-Type"), c.content_type);
                EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
                EXPECT_EQ(served.header("Content-Security-Policy"), http::kUserContentPolicy);
                EXPECT_EQ(served.header("Content-Disposition"), c.disposition);
            }
        }
    }
    // An unknown attachment id answers 404.
    const auto listed = fetch(alice, "/conversations/" + id + "/attachment/unknown");
    EXPECT_EQ(listed->status, 404);
}

TEST_F(Attachments, HeadAndRangesAnswerLikeTheWholeFile) {
    const testing::Person alice = person("alice");
    const std::string id = conversation(alice)["id"];
    const std::string path = "/conversations/" + id + "/attachment/" + uploaded(alice, id, {"a.txt", "0123456789", "text/plain"});
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    const std::vector<Case> cases = {
        {"bytes=0-0", 206, "0", "bytes 0-0/10"},
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=10-20", 416, "", "bytes */10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const auto answer = fetch(alice, path, {{"Range", c.range}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 206) {
            EXPECT_EQ(answer->body, c.body);
        }
        EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range);
    }
    // HEAD reports the whole file's length and headers but sends no body.
    const auto head = fetch(alice, path, {}, /*head=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "10");
    EXPECT_EQ(head->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(head->get_header_value("Content-Disposition").find("a.txt"), std::string::npos);
    EXPECT_TRUE(head->body.empty());
}

TEST_F(Attachments, EachFileMayHaveTwentyMebibytesAndOtherBodiesStillOne) {
    const testing::Person alice = person("alice");
    const std::string id = conversation(alice)["id"];
    // 20 MiB, that is 20971520 bytes. A file of exactly this size fits, and one more byte is
    // refused.
    constexpr size_t kLimit = 20 * 1024 * 1024;
    // A second file in the same request fits too, so the limit applies to each file and not to the
    // request.
    const Answer fits = upload(alice, id, {{"big.bin", std::string(kLimit, 'x'), "application/octet-stream"},
                                           {"small.bin", "y", "application/octet-stream"}});
    ASSERT_EQ(fits.status, 200) << fits.body;
    EXPECT_EQ(fits.body.size(), 2u);
    EXPECT_EQ(fits.body[0]["size"], kLimit);

    const Answer over = upload(alice, id, {{"big.bin", std::string(kLimit + 1, 'x'), "application/octet-stream"}});
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body.value("error", ""), "文件超过 20MB 限制");

    // A 2 MiB JSON body on the chat route is refused, showing that the larger limit applies only
    // to uploads.
    const json large_message = {{"text", std::string(2 * 1024 * 1024, 'x')}};
    EXPECT_EQ(as(alice, "POST", "/conversations/" + id + "/chat", large_message).status, 413)
        << "only the upload routes take large bodies";
    // An upload with no file parts is a bad request.
    EXPECT_EQ(upload(alice, id, {}).status, 400);
}

TEST_F(Attachments, OnlyMembersUploadAndRead) {
    const testing::Person alice = person("alice");
    const testing::Person mallory = person("mallory");
    const std::string id = conversation(alice)["id"];
    const std::string other = conversation(mallory)["id"];
    const std::string file = uploaded(alice, id, {"secret.txt", "secret", "text/plain"});
    const std::string path = "/conversations/" + id + "/attachment/" + file;

    // mallory is a member only of her own conversation, so both her upload and her read are
    // refused with 403.
    EXPECT_EQ(upload(mallory, id, {{"x.txt", "x", "text/plain"}}).status, 403);
    EXPECT_EQ(fetch(mallory, path)->status, 403);
    // Reached through a conversation she does belong to, the same id is simply not found.
    EXPECT_EQ(fetch(mallory, "/conversations/" + other + "/attachment/" + file)->status, 404)
        << "an id names an attachment only within its own conversation";
    // With no credentials the answer is 401; the token in the query alone is enough to read.
    EXPECT_EQ(service.client().Get(path)->status, 401);
    const auto by_query = service.client().Get(path + "?token=" + alice.token);
    EXPECT_EQ(by_query->status, 200);
    EXPECT_EQ(by_query->body, "secret");
}

TEST_F(Attachments, ThumbnailsOfImagesAreSmallDecodableImages) {
    const testing::Person alice = person("alice");
    const std::string id = conversation(alice)["id"];
    // A noisy 800x400 picture; for this 2:1 shape the thumbnail must be 320x160.
    const std::string png = png_of(800, 400);
    const std::string picture = uploaded(alice, id, {"photo.png", png, "image/png"});
    const std::string base = "/conversations/" + id + "/attachment/";

    // The first round makes the thumbnail and the second reads it from the cache; both must match.
    for (int round = 0; round < 2; ++round) {  // made, then from the cache
        SCOPED_TRACE(round);
        const auto thumb = service.client().Get(base + picture + "?thumb=true&token=" + alice.token);
        ASSERT_TRUE(thumb);
        ASSERT_EQ(thumb->status, 200);
        // The source has no alpha channel, so the thumbnail is JPEG.
        EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/jpeg") << "no transparency: JPEG";
        EXPECT_EQ(thumb->get_header_value("Content-Security-Policy"), http::kUserContentPolicy);
        EXPECT_EQ(thumb->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_LT(thumb->body.size(), png.size());
        int width = 0, height = 0, channels = 0;
        // Decoding with stb proves the bytes form a real image; 0 asks for the file's own channel
        // count.
        stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(thumb->body.data()),
                                                static_cast<int>(thumb->body.size()), &width, &height, &channels, 0);
        ASSERT_NE(pixels, nullptr);
        stbi_image_free(pixels);
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 160);
    }
    EXPECT_EQ(fetch(alice, base + picture)->body, png) << "the original is untouched";

    // An undecodable PNG, a picture already smaller than a thumbnail, and a non-image all come
    // back unchanged, with their declared type.
    const std::vector<Upload> served_as_is = {
        {"broken.png", "not really a PNG", "image/png"},
        {"tiny.png", png_of(20, 10), "image/png"},
        {"notes.txt", "text", "text/plain; charset=utf-8"},
    };
    for (const Upload& file : served_as_is) {
        SCOPED_TRACE(file.filename);
        const auto thumb = fetch(alice, base + uploaded(alice, id, file) + "?thumb=true");
        EXPECT_EQ(thumb->status, 200);
        EXPECT_EQ(thumb->body, file.content);
        EXPECT_EQ(thumb->get_header_value("Content-Type"), file.type);
    }
}

TEST_F(Attachments, MessagesCarryTheFilesTheSenderUploadedThere) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const std::string ai = conversation(alice)["id"];
    const std::string group = conversation(alice, {{"kind", "group"}, {"members", {"bob"}}})["id"];
    const std::string mine = uploaded(alice, group, {"plan.pdf", "%PDF", "application/pdf"});
    const std::string bobs = uploaded(bob, group, {"bob.txt", "b", "text/plain"});
    const std::string in_ai = uploaded(alice, ai, {"ai.txt", "a", "text/plain"});

    struct Refused {
        std::string conversation;
        std::string route;
        std::string file;
    };
    // Each of these is refused with the same error: another sender's file, another conversation's
    // file, an unknown id, and a group file named in the AI chat.
    const std::vector<Refused> refused = {
        {group, "messages", bobs},   // another uploader's
        {group, "messages", in_ai},  // another conversation's
        {group, "messages", "nothing"},
        {ai, "chat", mine},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.route + " " + r.file);
        const testing::JsonAnswer answer =
            as(alice, "POST", "/conversations/" + r.conversation + "/" + r.route, {{"text", "看"}, {"fileIds", {r.file}}});
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.error(), "附件不存在");
    }

    // bob's stream is opened before the send so the message-created event arrives on it.
    auto bob_stream = stream_of(bob);
    const testing::JsonAnswer sent =
        as(alice, "POST", "/conversations/" + group + "/messages", {{"text", "计划"}, {"fileIds", {mine}}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    const auto created = bob_stream->next_skipping_heartbeats();
    ASSERT_TRUE(created);
    ASSERT_EQ(created->name, "message-created");
    // The event's attachments carry sessionID but no conversationID, unlike the file part in the
    // history below.
    EXPECT_EQ(created->json()["attachments"],
              (json{{{"id", mine}, {"filename", "plan.pdf"}, {"mimeType", "application/pdf"}, {"size", 4}, {"sessionID", group}}}));

    const json history = as(bob, "GET", "/conversations/" + group + "/messages?limit=50").body;
    ASSERT_EQ(history.size(), 1u);
    const json& parts = history[0]["parts"];
    // The history message holds one text part followed by one file part.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]["type"], "text");
    EXPECT_EQ(parts[1], (json{{"id", mine}, {"type", "file"}, {"filename", "plan.pdf"}, {"mimeType", "application/pdf"},
                              {"size", 4}, {"sessionID", group}, {"conversationID", group}}));

    auto alice_stream = stream_of(alice);
    const testing::JsonAnswer chat =
        as(alice, "POST", "/conversations/" + ai + "/chat", {{"text", ""}, {"fileIds", {in_ai}}});
    ASSERT_EQ(chat.status, 200) << "files alone are a message: " << chat.body;
    std::optional<testing::SseEvent> event;
    // Other events may come first on the chat route, so events are skipped until message-created.
    do {
        event = alice_stream->next_skipping_heartbeats();
    } while (event && event->name != "message-created");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->json()["attachments"][0]["id"], in_ai);
    EXPECT_EQ(event->json()["message"]["parts"].size(), 1u) << "no empty text part";
}

TEST_F(Attachments, WebChatStoresItsFilesInTheNewSession) {
    const testing::Person alice = person("alice");
    // The web chat form uses a "message" field and "attachments" file parts.
    httplib::MultipartFormDataItems items = {
        {"message", "看看这个", "", ""},
        {"attachments", "a,b\n1,2\n", "table.csv", "text/csv"},
    };
    const auto result = service.client().Post("/conversations/web-chat", {{"Authorization", "Bearer " + alice.token}}, items);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const std::string session = json::parse(result->body)["sessionID"];

    const json history = as(alice, "GET", "/conversations/" + session + "/messages?after=").body;
    ASSERT_FALSE(history.empty());
    const json& parts = history[0]["parts"];
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1]["filename"], "table.csv");
    const auto served = fetch(alice, "/conversations/" + session + "/attachment/" + parts[1]["id"].get<std::string>());
    EXPECT_EQ(served->body, "a,b\n1,2\n");
    // text/csv is stored but served only as a download.
    EXPECT_EQ(served->get_header_value("Content-Type"), "application/octet-stream") << "a download";
}

TEST_F(Attachments, SavingIntoTheWorkspaceStaysInsideAndNeverReplaces) {
    const testing::Person alice = person("alice");
    const std::string id = conversation(alice)["id"];
    struct Case {
        std::string filename;
        std::vector<std::string> paths;  // of the first and the second save
    };
    // Path parts and leading dots are dropped, ".." falls back to the default name, and a
    // backslash counts as a separator. The second save of the same file adds " (2)" before the
    // extension instead of replacing the first.
    const std::vector<Case> cases = {
        {"../../../escape.txt", {"attachments/escape.txt", "attachments/escape (2).txt"}},
        {"..", {"attachments/附件", "attachments/附件 (2)"}},
        {".hidden", {"attachments/hidden", "attachments/hidden (2)"}},
        {"a\\b.txt", {"attachments/b.txt", "attachments/b (2).txt"}},
        {"报告.pdf", {"attachments/报告.pdf", "attachments/报告 (2).pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filename);
        const std::string file = uploaded(alice, id, {c.filename, "bytes of " + c.filename, "text/plain"});
        // Each file is saved twice, and both copies must keep the uploaded bytes.
        for (const std::string& expected : c.paths) {
            const testing::JsonAnswer saved = as(alice, "POST", "/conversations/" + id + "/attachment/" + file + "/save");
            ASSERT_EQ(saved.status, 200) << saved.body;
            EXPECT_EQ(saved.body["path"], expected);
            std::ifstream in(workspace_of(alice) / expected, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes of " + c.filename);
        }
    }
    // Every entry anywhere under the data directory whose name contains "escape" must sit directly
    // in alice's attachments folder, so no save left the workspace.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "data")) {
        if (entry.path().filename().string().find("escape") == std::string::npos) continue;
        EXPECT_EQ(entry.path().parent_path(), workspace_of(alice) / "attachments");
    }
    const testing::Person mallory = person("mallory");
    const std::string file = uploaded(alice, id, {"x.txt", "x", "text/plain"});
    // A non-member cannot save another conversation's file.
    EXPECT_EQ(as(mallory, "POST", "/conversations/" + id + "/attachment/" + file + "/save").status, 403);
}

}  // namespace
}  // namespace uvra
