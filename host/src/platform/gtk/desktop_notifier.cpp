/*
 * Shows desktop notifications over the session bus through the freedesktop Notifications
 * interface, as a chain of asynchronous steps: get the bus, ask GetCapabilities, then call Notify.
 * Each show allocates a Step that passes from callback to callback and holds only a weak pointer
 * to the notifier, so a notifier destroyed midway simply ends the chain. Notifications with a page
 * id are tracked in entries_ under a ticket that changes with each show. A late Notify answer for
 * a notification the page has since replaced or closed is therefore recognised and closed on the
 * server. A NotificationClosed subscription on the last connection used drops the entries the
 * server closes itself.
 */
#include "platform/gtk/desktop_notifier.hpp"

#include <cstdio>

#include "core/notification_text.hpp"

namespace uvra::platform::gtk {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// -1 lets the server decide how long the notification stays.
constexpr gint32 kServerDecidesTimeout = -1;

void log_failure(const char* what, GError* error) {
    // Removes the remote D-Bus error name from the message before it is logged.
    if (error != nullptr) g_dbus_error_strip_remote_error(error);
    std::fprintf(stderr, "[Host] %s failed: %s\n", what,
                 error != nullptr && error->message != nullptr ? error->message : "no answer");
}

void on_close_answered(GObject* source, GAsyncResult* result, gpointer) {
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (error) log_failure("closing a notification", error.get());
}

// Reads the (as) reply and reports whether any capability is "body-markup".
bool advertises_body_markup(GVariant* capabilities) {
    GVariantIter* names = nullptr;
    g_variant_get(capabilities, "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) {
        if (g_strcmp0(name, "body-markup") == 0) found = true;
    }
    g_variant_iter_free(names);
    return found;
}

}  // namespace

// One notification on its way to the server: through the bus, the
// server's capabilities, then Notify. Owned by whichever callback runs next.
struct DesktopNotifier::Step {
    // Weak, so a callback that runs after the notifier is gone frees the step and stops.
    std::weak_ptr<DesktopNotifier> notifier;
    Notification notification;
    std::uint64_t ticket = 0;     // 0: the page gave no id, nothing to follow
    std::uint32_t replaces = 0;   // the server's id of the notification this one replaces
};

std::shared_ptr<DesktopNotifier> DesktopNotifier::create(NotifierIdentity identity) {
    // show and follow_closings call weak_from_this, which needs the object to be owned by a
    // shared_ptr; create hands out exactly that.
    return std::shared_ptr<DesktopNotifier>(new DesktopNotifier(std::move(identity)));
}

DesktopNotifier::~DesktopNotifier() { stop_following_closings(); }

void DesktopNotifier::show(Notification notification) {
    // Title and body are cleaned before anything else, so entries_, shown() and the server all see
    // the same text.
    notification.title = core::notification_title(notification.title);
    notification.body = core::notification_body(notification.body);
    auto step = std::make_unique<Step>();
    step->notifier = weak_from_this();
    if (notification.id) {
        auto& entry = entries_[*notification.id];
        // Showing the same id again gives it a new ticket and replaces the server's last id for
        // it. Example: id 7 shown and answered with server id 40, then shown again; the second
        // Notify carries replaces 40 and the new ticket. replaces is 0 when no server id is known
        // yet.
        entry.ticket = next_ticket_++;
        entry.awaiting = true;
        entry.title = notification.title;
        entry.body = notification.body;
        step->ticket = entry.ticket;
        step->replaces = entry.server_id;
    }
    step->notification = std::move(notification);
    // The step is owned by the pending bus callback from here on.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &DesktopNotifier::on_bus, step.release());
}

void DesktopNotifier::close(std::int32_t id) {
    const auto found = entries_.find(id);
    // Unknown or already-forgotten ids are ignored.
    if (found == entries_.end()) return;
    // A notification still on its way is closed when its id comes back.
    if (found->second.server_id != 0 && closings_connection_) {
        close_on_server(closings_connection_.get(), found->second.server_id);
    }
    entries_.erase(found);
}

std::vector<Notification> DesktopNotifier::shown() const {
    std::vector<Notification> list;
    list.reserve(entries_.size());
    // Entries still on their way are listed too, with the cleaned title and body.
    for (const auto& [id, entry] : entries_) list.push_back({entry.title, entry.body, id});
    return list;
}

void DesktopNotifier::on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    GError* raw_error = nullptr;
    auto connection = adopt(g_bus_get_finish(result, &raw_error));
    GErrorPtr error(raw_error);
    auto self = step->notifier.lock();
    // With the notifier gone, the step is freed and nothing further happens.
    if (!self) return;
    if (!connection) {
        log_failure("showing a notification", error.get());
        self->forget(*step);
        return;
    }
    // Keeps the subscription if this is the same connection, and moves it when the bus connection
    // changes.
    self->follow_closings(connection.get());
    // Whether the body is read as markup is the server's choice, and the
    // server may change between notifications, so each one asks.
    g_dbus_connection_call(connection.get(), kServerName, kServerPath, kServerInterface, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &DesktopNotifier::on_capabilities, step.release());
}

void DesktopNotifier::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    auto* connection = G_DBUS_CONNECTION(source);
    GError* raw_error = nullptr;
    GVariantPtr capabilities(g_dbus_connection_call_finish(connection, result, &raw_error));
    GErrorPtr error(raw_error);
    auto self = step->notifier.lock();
    if (!self) return;
    // Without an answer the body is escaped: on a plain-text server that
    // shows a stray entity, on a markup server it keeps the text from
    // turning into markup.
    const bool body_markup = !capabilities || advertises_body_markup(capabilities.get());
    self->notify(std::move(step), connection, body_markup);
}

void DesktopNotifier::notify(std::unique_ptr<Step> step, GDBusConnection* connection, bool body_markup) {
    const auto& note = step->notification;
    // Escaped only for servers that read the body as markup; the title is sent as it is.
    const std::string body = body_markup ? core::escape_notification_markup(note.body) : note.body;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!identity_.desktop_entry.empty()) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identity_.desktop_entry.c_str()));
    }
    if (identity_.image) g_variant_builder_add(&hints, "{sv}", "image-data", identity_.image.get());
    // Empty icon name and no actions; replaces comes from the step, and the hints carry the
    // desktop entry and image when the identity has them.
    GVariant* parameters = g_variant_new("(susss@asa{sv}i)", identity_.app_name.c_str(), step->replaces, "",
                                         note.title.c_str(), body.c_str(), g_variant_new_strv(nullptr, 0), &hints,
                                         kServerDecidesTimeout);
    g_dbus_connection_call(connection, kServerName, kServerPath, kServerInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &DesktopNotifier::on_notified,
                           step.release());
}

void DesktopNotifier::on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    auto* connection = G_DBUS_CONNECTION(source);
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(connection, result, &raw_error));
    GErrorPtr error(raw_error);
    auto self = step->notifier.lock();
    // A failed Notify drops the entry, but forget only does so if no newer show has taken the id.
    if (!reply) {
        log_failure("showing a notification", error.get());
        if (self) self->forget(*step);
        return;
    }
    guint32 server_id = 0;
    g_variant_get(reply.get(), "(u)", &server_id);
    if (self) self->shown_as(*step, connection, server_id);
}

void DesktopNotifier::shown_as(const Step& step, GDBusConnection* connection, std::uint32_t server_id) {
    // A notification without a page id is never tracked or closed later.
    if (step.ticket == 0) return;
    const auto found = entries_.find(*step.notification.id);
    if (found == entries_.end() || found->second.ticket != step.ticket) {
        // The page closed or replaced it while it was on its way.
        close_on_server(connection, server_id);
        return;
    }
    // Stores the server id so close and the closed signal can match it, and clears awaiting.
    found->second.server_id = server_id;
    found->second.awaiting = false;
}

void DesktopNotifier::forget(const Step& step) {
    if (step.ticket == 0) return;
    const auto found = entries_.find(*step.notification.id);
    // The ticket check keeps a failed older show from erasing the entry of a newer one.
    if (found != entries_.end() && found->second.ticket == step.ticket) entries_.erase(found);
}

// The reply is only checked for logging; no one waits on it.
void DesktopNotifier::close_on_server(GDBusConnection* connection, std::uint32_t server_id) const {
    g_dbus_connection_call(connection, kServerName, kServerPath, kServerInterface, "CloseNotification",
                           g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &on_close_answered, nullptr);
}

void DesktopNotifier::follow_closings(GDBusConnection* connection) {
    // The same connection keeps its subscription; a new one replaces it, unsubscribing from the
    // old one first.
    if (closings_connection_.get() == connection) return;
    stop_following_closings();
    closings_connection_ = retain(connection);
    // The subscription may still deliver after unsubscribing; its data is
    // a weak pointer of its own, freed only when GLib is done with it.
    closings_subscription_ = g_dbus_connection_signal_subscribe(
        connection, kServerName, kServerInterface, "NotificationClosed", kServerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &DesktopNotifier::on_closed_signal,
        new std::weak_ptr<DesktopNotifier>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<DesktopNotifier>*>(data); });
}

void DesktopNotifier::stop_following_closings() {
    if (closings_connection_ && closings_subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(closings_connection_.get(), closings_subscription_);
    }
    closings_subscription_ = 0;
    closings_connection_.reset();
}

void DesktopNotifier::on_closed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                       GVariant* parameters, gpointer data) {
    auto self = static_cast<std::weak_ptr<DesktopNotifier>*>(data)->lock();
    // Signals of any other shape are ignored.
    if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 server_id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    // Each entry with this server id is checked: one awaiting a replacement keeps its place with
    // server_id reset to 0, and any other is dropped as closed by the server.
    for (auto it = self->entries_.begin(); it != self->entries_.end();) {
        if (it->second.server_id != server_id) {
            ++it;
        } else if (it->second.awaiting) {
            // A replacement is on its way; the server will give it a new id.
            it->second.server_id = 0;
            ++it;
        } else {
            it = self->entries_.erase(it);
        }
    }
}

}  // namespace uvra::platform::gtk
