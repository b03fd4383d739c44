#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"

namespace uvra::platform::gtk {

struct GVariantUnref {
    void operator()(GVariant* value) const noexcept {
        if (value != nullptr) g_variant_unref(value);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// One notification as the page asked for it. `id` is the page's own number
// for it; only a notification with one can later be replaced or closed.
struct Notification {
    std::string title;
    std::string body;
    std::optional<std::int32_t> id;
};

// Who the notifications come from, as the notification server shows it.
struct NotifierIdentity {
    std::string app_name;
    std::string desktop_entry;
    GVariantPtr image;  // an "image-data" hint value, or null for none
};

// Talks to the desktop's notification server on the session bus. Every
// call is asynchronous; a missing bus or server is logged, never reported
// back, because the page treats notifications as fire and forget.
// Held by a shared pointer: the bus answers find it through a weak one, so
// an answer that arrives after the host let go of it does nothing.
class DesktopNotifier : public std::enable_shared_from_this<DesktopNotifier> {
public:
    static std::shared_ptr<DesktopNotifier> create(NotifierIdentity identity);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Shows the notification, its texts made plain and cut to size. One
    // with the id of a notification still on screen takes its place.
    void show(Notification notification);
    // Closes a notification this host showed under the page's id; an id it
    // does not know is ignored.
    void close(std::int32_t id);
    // The notifications with a page id that are shown or on their way.
    std::vector<Notification> shown() const;

private:
    struct Entry {
        std::uint64_t ticket = 0;     // which show() this entry belongs to
        std::uint32_t server_id = 0;  // 0 until the server answered
        bool awaiting = true;         // a Notify for it is on its way
        std::string title;
        std::string body;
    };
    struct Step;

    explicit DesktopNotifier(NotifierIdentity identity) : identity_(std::move(identity)) {}

    static void on_bus(GObject*, GAsyncResult* result, gpointer data);
    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data);
    static void on_notified(GObject* source, GAsyncResult* result, gpointer data);
    static void on_closed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data);

    void follow_closings(GDBusConnection* connection);
    void stop_following_closings();
    void notify(std::unique_ptr<Step> step, GDBusConnection* connection, bool body_markup);
    void shown_as(const Step& step, GDBusConnection* connection, std::uint32_t server_id);
    void forget(const Step& step);
    void close_on_server(GDBusConnection* connection, std::uint32_t server_id) const;

    NotifierIdentity identity_;
    std::map<std::int32_t, Entry> entries_;
    std::uint64_t next_ticket_ = 1;
    GObjectPtr<GDBusConnection> closings_connection_;
    guint closings_subscription_ = 0;
};

}  // namespace uvra::platform::gtk
