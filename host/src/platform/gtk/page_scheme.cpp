/*
 * Serves the compiled-in page files through a custom WebKit URI scheme and answers only requests
 * whose origin is the page origin. register_with installs on_request as the scheme handler, with
 * this object as user data, and marks the scheme secure and CORS-enabled. Each request goes
 * through serve, which resolves the path to an asset, decompresses it into a fresh buffer and
 * passes it to respond. respond builds the stream, status and header map, merging extra headers
 * such as the HTML content policy. The PageScheme must outlive any request the web context can
 * issue, because no destroy notify is given for its address.
 */
#include "platform/gtk/page_scheme.hpp"

#include <gio/gio.h>

#include <cstring>
#include <string>

#include "core/content_policy.hpp"
#include "core/origin.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace uvra::platform::gtk {

void respond(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
             SoupMessageHeaders* extra_headers) {
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    if (extra_headers != nullptr) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, extra_headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) soup_message_headers_append(headers, name, value);
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the header map
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void PageScheme::register_with(WebKitWebContext* web_context) {
    const std::string scheme(core::kPageScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &PageScheme::on_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void PageScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<const PageScheme*>(self)->serve(request);
}

void PageScheme::serve(WebKitURISchemeRequest* request) const {
    // Input that yields no origin, or another host under the same scheme, ends with an error
    // instead of a response.
    const auto origin = core::origin_of(webkit_uri_scheme_request_get_uri(request));
    if (!origin || *origin != core::kPageOrigin) {
        // Only the page origin is ours; any other host of the scheme is
        // not served at all rather than answered with page files.
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served by this host"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request that reports no path is resolved as "/".
    const core::Asset* asset = core::resolve_asset(*context_.assets, path != nullptr ? path : "/");
    if (asset == nullptr) {
        static constexpr char kNotFound[] = "404 Not Found";
        GBytesPtr body(g_bytes_new_static(kNotFound, std::strlen(kNotFound)));
        respond(request, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", body.get());
        return;
    }
    // An empty asset still gets a one-byte buffer, so the allocation is never zero-sized, while
    // the GBytes below records size 0.
    auto* data = static_cast<std::uint8_t*>(g_malloc(asset->size > 0 ? asset->size : 1));
    if (!core::decompress_asset(*asset, {data, asset->size})) {
        // The buffer is freed here because ownership passes to GBytes only at the take below.
        g_free(data);
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "damaged page file %.*s",
                                    static_cast<int>(asset->path.size()), asset->path.data()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // g_bytes_new_take owns the buffer from here on and frees it when the body is released.
    GBytesPtr body(g_bytes_new_take(data, asset->size));
    SoupMessageHeaders* extra = nullptr;
    if (core::is_html_path(asset->path)) {
        extra = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(extra, "Content-Security-Policy", context_.content_policy.c_str());
    }
    // The temporary string lives until the end of the full expression, so its c_str stays valid
    // through the respond call.
    respond(request, SOUP_STATUS_OK, std::string(core::content_type_for(asset->path)).c_str(), body.get(), extra);
    // respond copies the extra headers into its own map, so this map is released here after the
    // call.
    if (extra != nullptr) soup_message_headers_unref(extra);
}

}  // namespace uvra::platform::gtk
