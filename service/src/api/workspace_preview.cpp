/*
 * Serves spreadsheet previews as PDF. One handler picks the spreadsheet's source from the query: a
 * path in the own root, a conversation attachment, or a URL naming one of this service's file
 * routes. The source's bytes are loaded into a Sheet, and the converter turns them into a PDF.
 * Each source checks access through the helpers used for serving (open_workspace, owned_document,
 * readable_attachment) and checks the extension before reading. Conversion errors become HTTP
 * statuses by reason, and workspace refusals are answered by the wrapper the route is registered
 * with.
 */
#include "api/workspace_preview.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>

#include "api/attachments.hpp"
#include "api/documents.hpp"
#include "api/workspace_access.hpp"
#include "http/error.hpp"
#include "http/url.hpp"
#include "http/user_content.hpp"
#include "workspace/refusal.hpp"

namespace uvra::api {

namespace {

using workspace::RootKind;

const char* const kNotASpreadsheet = "该文件不是表格，无法预览";
const char* const kUnknownAddress = "无法识别的文件地址";
// Extensions are compared after extension_of lowercases them, so these entries must stay
// lowercase.
constexpr std::array<std::string_view, 4> kSpreadsheetTypes = {"xlsx", "xls", "ods", "csv"};

// A spreadsheet to convert: its bytes, type and name.
struct Sheet {
    std::string bytes;
    std::string extension;
    std::string name;
};

std::string extension_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A name without a dot, or whose last dot is its first character such as ".csv", has no
    // extension. "a.b.XLSX" gives "xlsx" from its last dot.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

std::string spreadsheet_extension(std::string_view name) {
    std::string extension = extension_of(name);
    // An empty extension is not in the table either, so names without an extension get the same
    // 400.
    if (std::find(kSpreadsheetTypes.begin(), kSpreadsheetTypes.end(), extension) == kSpreadsheetTypes.end()) {
        throw http::HttpError(400, kNotASpreadsheet);
    }
    return extension;
}

// The bytes of a spreadsheet file; refused before reading when larger than
// the converter takes, since it would refuse them anyway.
std::string sheet_bytes(const std::filesystem::path& file, size_t max_bytes) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(file, error);
    // A missing file, or one whose size cannot be read, answers 404 rather than a conversion
    // error.
    if (error) throw http::HttpError(404, workspace::kNotFound);
    // The size is checked before the buffer is allocated, so an oversized file never gets one. The
    // converter's own too_large reason is used so that it maps to 413.
    if (size > max_bytes) throw preview::ConversionError(preview::ConversionError::Reason::too_large);
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read fails the stream and also answers 404.
    if (!in) throw http::HttpError(404, workspace::kNotFound);
    return bytes;
}

Sheet workspace_sheet(const ApiContext& api, const httplib::Request& request, RootKind kind, std::string_view path,
                      size_t max_bytes) {
    const WorkspaceCall call = open_workspace(api, request, kind, workspace::Access::Read);
    const workspace::Segments segments = workspace_path(path);
    // The root parses to no segments and is refused as not a spreadsheet.
    if (segments.empty()) throw http::HttpError(400, kNotASpreadsheet);  // the root, a folder
    // The extension comes from the last path segment and is checked before any file access.
    const std::string extension = spreadsheet_extension(segments.back());
    return {sheet_bytes(call.folder.file(segments), max_bytes), extension, segments.back()};
}

Sheet document_sheet(const ApiContext& api, const httplib::Request& request, std::string_view plugin,
                     std::string_view id, size_t max_bytes) {
    const Caller caller = require_caller(api, request);
    // owned_document does the access check for the document, and its file name supplies the
    // extension.
    const store::Document document = owned_document(api, caller, plugin, id);
    const std::string extension = spreadsheet_extension(document.filename);
    return {sheet_bytes(document_file(api, document), max_bytes), extension, document.filename};
}

Sheet attachment_sheet(const ApiContext& api, const httplib::Request& request, const std::string& conversation_id,
                       const std::string& attachment_id) {
    const Caller caller = require_caller(api, request);
    const store::Attachment attachment = readable_attachment(api, caller, conversation_id, attachment_id);
    const std::string extension = spreadsheet_extension(attachment.filename);
    // Attachments get no max_bytes check here; the whole attachment is loaded and handed to the
    // converter.
    auto bytes = attachment_bytes(api, attachment);
    if (!bytes) throw http::HttpError(404, workspace::kNotFound);
    return {std::move(*bytes), extension, attachment.filename};
}

// The file a URL of this service names. Only the path and query are read:
// the service never fetches an address it is handed.
Sheet url_sheet(const ApiContext& api, const httplib::Request& request, const std::string& url, size_t max_bytes) {
    std::string_view rest = url;
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const size_t path_start = rest.find('/');
        if (path_start == std::string_view::npos) throw http::HttpError(400, kUnknownAddress);
        rest.remove_prefix(path_start);
    }
    const size_t query_start = rest.find('?');
    // Only the part before '?' is percent-decoded here. A decoding failure gives no value and a
    // 400.
    const auto path = http::percent_decode(rest.substr(0, query_start));
    if (!path) throw http::HttpError(400, kUnknownAddress);
    httplib::Params query;
    if (query_start != std::string_view::npos) {
        std::string query_text(rest.substr(query_start + 1));
        // A fragment after the query is cut off before parsing, so "?path=a.csv#x" reads path as
        // "a.csv".
        if (const size_t fragment = query_text.find('#'); fragment != std::string::npos) query_text.resize(fragment);
        httplib::detail::parse_query_text(query_text, query);
    }
    const auto param = [&](const char* name) {
        const auto it = query.find(name);
        // A missing parameter reads as an empty string, which the chosen source then judges.
        return it == query.end() ? std::string() : it->second;
    };
    // The decoded path must match exactly, so a trailing slash or any other spelling is an unknown
    // address.
    if (*path == "/workspace/serve") return workspace_sheet(api, request, RootKind::Mine, param("path"), max_bytes);
    if (*path == "/workspace/shared/serve") {
        return workspace_sheet(api, request, RootKind::Shared, param("path"), max_bytes);
    }
    // Both attachment URL forms capture the conversation id and the attachment id, each one
    // non-empty segment without a slash.
    static const std::regex kAttachment("^/(?:conversations|session)/([^/]+)/attachment/([^/]+)$");
    std::smatch match;
    if (std::regex_match(*path, match, kAttachment)) return attachment_sheet(api, request, match[1], match[2]);
    // The optional /plugin/<name> prefix selects a plugin's documents; without it the plugin
    // passed on is empty.
    static const std::regex kDocument("^(?:/plugin/([^/]+))?/api/documents/([^/]+)/file$");
    if (std::regex_match(*path, match, kDocument)) {
        // checked_plugin_name is applied to the captured name before it reaches document_sheet.
        const std::string plugin = match[1].matched ? std::string(checked_plugin_name(match[1].str())) : std::string();
        return document_sheet(api, request, plugin, match[2].str(), max_bytes);
    }
    throw http::HttpError(400, kUnknownAddress);
}

int status_of(const preview::ConversionError& error) {
    using Reason = preview::ConversionError::Reason;
    switch (error.reason()) {
        case Reason::unavailable:
        // unavailable and busy both answer 503.
        case Reason::busy: return 503;
        case Reason::timed_out: return 504;
        case Reason::too_large: return 413;
        // failed, like any reason the switch does not name, answers 422.
        case Reason::failed: break;
    }
    return 422;
}

void preview_spreadsheet(const ApiContext& api, http::RequestContext& c, preview::SpreadsheetConverter& converter,
                         size_t max_bytes) {
    const httplib::Request& request = c.request;
    try {
        Sheet sheet;
        // Sources are tried in this order, so a request with both path and url uses path. session
        // counts only together with part; otherwise the request falls through to url.
        if (request.has_param("path")) {
            sheet = workspace_sheet(api, request, RootKind::Mine, request.get_param_value("path"), max_bytes);
        } else if (request.has_param("session") && request.has_param("part")) {
            // session is passed as the conversation id and part as the attachment id.
            sheet = attachment_sheet(api, request, request.get_param_value("session"), request.get_param_value("part"));
        } else if (request.has_param("url")) {
            sheet = url_sheet(api, request, request.get_param_value("url"), max_bytes);
        } else {
            throw http::HttpError(400, "缺少 path、session/part 或 url 参数");
        }
        std::string pdf = converter.to_pdf(sheet.bytes, sheet.extension);
        // "private" keeps shared caches from storing the PDF, and "no-cache" makes the browser
        // revalidate before reusing it.
        c.response.set_header("Cache-Control", "private, no-cache");
        // The download name is the source name with ".pdf" appended, for example
        // "report.xlsx.pdf".
        http::send_user_content(c.request, c.response, std::move(pdf), "application/pdf", sheet.name + ".pdf");
    } catch (const preview::ConversionError& error) {
        // Only conversion errors are mapped here. HttpError passes straight through, and Refusal
        // goes on to answering_refusals.
        throw http::HttpError(status_of(error), error.what());
    }
}

}  // namespace

void register_workspace_preview_routes(http::Router& router, const ApiContext& api,
                                       std::shared_ptr<preview::SpreadsheetConverter> converter) {
    router.get("/workspace/preview-xlsx",
               answering_refusals([api, converter = std::move(converter)](http::RequestContext& c) {
                   // The converter's own input limit is passed down so that sources can refuse
                   // before reading. The shared_ptr in the capture keeps the converter alive as
                   // long as the route exists.
                   preview_spreadsheet(api, c, *converter, converter->max_input_bytes());
               }));
}

}  // namespace uvra::api
