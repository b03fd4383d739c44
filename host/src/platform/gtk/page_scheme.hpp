#pragma once

#include <webkit2/webkit2.h>

#include "core/host_context.hpp"

namespace uvra::platform::gtk {

// Serves the compiled-in page on its private origin. Each file is
// decompressed only when asked for; HTML answers carry the content policy.
class PageScheme {
public:
    explicit PageScheme(const core::HostContext& context) : context_(context) {}
    void register_with(WebKitWebContext* web_context);

private:
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void serve(WebKitURISchemeRequest* request) const;

    const core::HostContext& context_;
};

// Answers a scheme request; the header map must carry the content type
// itself, since setting headers replaces whatever the response had.
void respond(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
             SoupMessageHeaders* extra_headers = nullptr);

}  // namespace uvra::platform::gtk
