// A desktop notification server for the native tests: owns the server's
// name on the session bus, answers like a real one, and writes every call
// it receives to standard output as one JSON line. Lines on standard input
// act as the desktop would: "expire ID" closes a notification as if it had
// timed out; "list" writes the notifications on screen as {"open": [...]}.
//
//   notification-server-stand-in [--markup]
//
// "ready" is the first line out, once the name is owned.

#include <gio/gio.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include <csignal>
#include <unistd.h>

namespace {

using nlohmann::json;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

constexpr guint32 kReasonExpired = 1;
constexpr guint32 kReasonClosedByCall = 3;

struct Server {
    bool markup = false;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    guint32 next_id = 1;
    std::map<guint32, std::string> open;  // id -> summary
};

void record(const json& line) {
    std::cout << line.dump() << std::endl;
}

void emit_closed(Server& server, guint32 id, guint32 reason) {
    if (server.open.erase(id) == 0 || server.connection == nullptr) return;
    g_dbus_connection_emit_signal(server.connection, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, reason), nullptr);
}

json describe_hints(GVariant* hints) {
    json out = json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            out[key] = g_variant_get_string(value, nullptr);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
            gint32 width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
            gboolean alpha = FALSE;
            GVariant* data = nullptr;
            g_variant_get(value, "(iiibii@ay)", &width, &height, &rowstride, &alpha, &bits, &channels, &data);
            out[key] = {{"width", width},         {"height", height}, {"rowstride", rowstride},
                        {"alpha", alpha != FALSE}, {"bits", bits},    {"channels", channels},
                        {"bytes", g_variant_get_size(data)}};
            g_variant_unref(data);
        } else {
            out[key] = g_variant_get_type_string(value);
        }
    }
    return out;
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& server = *static_cast<Server*>(data);
    if (std::strcmp(method, "GetCapabilities") == 0) {
        record({{"method", method}});
        const gchar* with_markup[] = {"body", "body-markup", nullptr};
        const gchar* plain[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(^as)", server.markup ? with_markup : plain));
    } else if (std::strcmp(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
    } else if (std::strcmp(method, "Notify") == 0) {
        const gchar *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &app_icon, &summary, &body,
                      &actions, &hints, &timeout);
        const guint32 id = replaces != 0 && server.open.contains(replaces) ? replaces : server.next_id++;
        server.open[id] = summary;
        record({{"method", method},
                {"id", id},
                {"app_name", app_name},
                {"replaces_id", replaces},
                {"app_icon", app_icon},
                {"summary", summary},
                {"body", body},
                {"actions", g_variant_n_children(actions)},
                {"hints", describe_hints(hints)},
                {"expire_timeout", timeout}});
        g_variant_unref(actions);
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (std::strcmp(method, "CloseNotification") == 0) {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        record({{"method", method}, {"id", id}});
        emit_closed(server, id, kReasonClosedByCall);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
    auto& server = *static_cast<Server*>(data);
    static std::string pending;
    char buffer[256];
    const auto count = read(fd, buffer, sizeof buffer);
    if (count <= 0) {
        g_main_loop_quit(server.loop);
        return G_SOURCE_REMOVE;
    }
    pending.append(buffer, static_cast<std::size_t>(count));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.rfind("expire ", 0) == 0) {
            emit_closed(server, static_cast<guint32>(std::stoul(line.substr(7))), kReasonExpired);
        } else if (line == "list") {
            json open = json::array();
            for (const auto& [id, summary] : server.open) open.push_back({{"id", id}, {"summary", summary}});
            record({{"open", open}});
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Server server;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--markup") == 0) server.markup = true;
    }
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) {
        std::fprintf(stderr, "stand-in: %s\n", error->message);
        return 1;
    }
    server.loop = g_main_loop_new(nullptr, FALSE);
    server.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (server.connection == nullptr) {
        std::fprintf(stderr, "stand-in: no session bus: %s\n", error->message);
        return 1;
    }
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(server.connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                      &vtable, &server, nullptr, &error);
    g_bus_own_name_on_connection(
        server.connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const gchar*, gpointer) { std::cout << "ready" << std::endl; },
        +[](GDBusConnection*, const gchar*, gpointer data) {
            std::fprintf(stderr, "stand-in: the name is taken or the bus went away\n");
            g_main_loop_quit(static_cast<Server*>(data)->loop);
        },
        &server, nullptr);
    g_unix_fd_add(0, G_IO_IN, on_input, &server);
    g_unix_signal_add(SIGTERM, +[](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                      server.loop);
    g_main_loop_run(server.loop);
    g_object_unref(server.connection);
    g_main_loop_unref(server.loop);
    g_dbus_node_info_unref(node);
    return 0;
}
