#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/command_router.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace uvra::platform::gtk {

// Both transports of the command bridge. JSON commands arrive as script
// messages with a reply; byte-carrying commands arrive as POSTs to the
// bridge scheme. Either way the envelope and key are checked, then the
// router checks permission, command and arguments before anything runs.
class Bridge {
public:
    // The origin of the document the window shows when a message arrives.
    using OriginSource = std::function<std::string()>;

    Bridge(const core::CommandRouter& router, std::string key);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void register_scheme(WebKitWebContext* web_context);
    // Connects the script transport of the window labelled `window_label`.
    void attach(WebKitUserContentManager* content_manager, std::string window_label, OriginSource origin);

    const std::string& key() const { return key_; }

private:
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static void on_bytes_request(WebKitURISchemeRequest* request, gpointer self);
    void handle_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_bytes_request(WebKitURISchemeRequest* request);

    const core::CommandRouter& router_;
    std::string key_;
    std::string window_label_;
    OriginSource origin_;
    SignalConnection message_signal_;
};

}  // namespace uvra::platform::gtk
