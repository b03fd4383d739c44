#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "core/bridge_callers.hpp"
#include "core/command_router.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace uvra::platform::gtk {

// Both transports of the command bridge. JSON commands arrive as script
// messages with a reply; byte-carrying commands arrive as POSTs to the
// bridge scheme. Either way the envelope is checked and the key names the
// calling origin (never the address the window shows), then the router
// checks permission, command and arguments before anything runs.
class Bridge {
public:
    Bridge(const core::CommandRouter& router, core::CallerKeys keys);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void register_scheme(WebKitWebContext* web_context);
    // Connects the script transport of the window labelled `window_label`.
    void attach(WebKitUserContentManager* content_manager, std::string window_label);

    const core::CallerKeys& keys() const { return keys_; }

private:
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static void on_bytes_request(WebKitURISchemeRequest* request, gpointer self);
    void handle_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_bytes_request(WebKitURISchemeRequest* request);

    const core::CommandRouter& router_;
    core::CallerKeys keys_;
    std::string window_label_;
    SignalConnection message_signal_;
};

}  // namespace uvra::platform::gtk
