/*
 * Serves a file of the own or the shared root. The handler opens the root for reading, resolves
 * the path to a file, and types it by its name and its first bytes. It then hands the file to
 * send_user_file, whose false return becomes a 404.
 */
#include "api/workspace_serve.hpp"

#include <fstream>

#include "api/workspace_access.hpp"
#include "http/error.hpp"
#include "http/user_content.hpp"
#include "workspace/file_type.hpp"
#include "workspace/refusal.hpp"

namespace uvra::api {

namespace {

using workspace::RootKind;

std::string head_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // At most kSniffedBytes are read. gcount trims the buffer for shorter files, and a file that
    // cannot be opened gives an empty head.
    std::string head(workspace::kSniffedBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

void serve(const ApiContext& api, http::RequestContext& c, RootKind kind) {
    const WorkspaceCall call = open_workspace(api, c.request, kind, workspace::Access::Read);
    const workspace::Segments path = workspace_path(c.request.get_param_value("path"));
    const std::filesystem::path file = call.folder.file(path);
    // The type is decided from both the entry's name and its sniffed head.
    const std::string type = workspace::file_type(path.back(), head_of(file));
    // Only the exact value "1" asks for a download.
    const bool download = c.request.get_param_value("download") == "1";
    c.response.set_header("Cache-Control", "private, no-cache");
    // A false return from send_user_file answers 404 with the not-found message.
    if (!http::send_user_file(c.request, c.response, file, type, path.back(), download)) {
        throw http::HttpError(404, workspace::kNotFound);
    }
}

}  // namespace

void register_workspace_serve_routes(http::Router& router, const ApiContext& api) {
    for (const auto& [pattern, kind] :
         {std::pair{"/workspace/serve", RootKind::Mine}, std::pair{"/workspace/shared/serve", RootKind::Shared}}) {
        router.get(pattern, answering_refusals([api, kind = kind](http::RequestContext& c) { serve(api, c, kind); }));
    }
}

}  // namespace uvra::api
