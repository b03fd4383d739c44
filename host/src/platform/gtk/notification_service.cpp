// Desktop notifications through the notification server on the session
// bus. Sending is fire and forget: the page's promise settles as soon as the
// notification is on its way, and a missing server is only logged.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/desktop_notifier.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/services.hpp"
#include "platform/window_icons.hpp"

namespace uvra::platform::gtk {
namespace {

using core::ArgSpec;
using core::ArgType;
using nlohmann::json;

// The members of one notification, for `send` and each entry of `batch`.
const std::vector<ArgSpec> kNotificationArgs = {
    {"title", ArgType::String},
    {"body", ArgType::String, false, true},
    {"id", ArgType::Integer, false},
};

std::optional<std::int32_t> page_id(const json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
}

// The notification the arguments describe, or the fault that refuses it.
std::optional<Notification> read_notification(std::string_view operation, const json& args, std::string& fault) {
    fault = core::check_arguments(operation, args, kNotificationArgs);
    if (!fault.empty()) return std::nullopt;
    Notification notification{args.at("title").get<std::string>(), {}, std::nullopt};
    if (const auto body = args.find("body"); body != args.end() && body->is_string()) {
        notification.body = body->get<std::string>();
    }
    if (const auto id = args.find("id"); id != args.end()) {
        notification.id = page_id(*id);
        if (!notification.id) {
            fault = "invalid arguments for " + std::string(operation) + ": \"id\" must be a 32-bit integer";
            return std::nullopt;
        }
    }
    return notification;
}

// Page ids from a list whose entries are ids or, when `objects_too`, the
// objects `getActive` returned.
std::optional<std::vector<std::int32_t>> read_ids(const std::string& operation, const json& list, bool objects_too,
                                                  std::string& fault) {
    std::vector<std::int32_t> ids;
    for (const auto& entry : list) {
        std::optional<std::int32_t> id;
        if (objects_too && entry.is_object()) {
            if (const auto member = entry.find("id"); member != entry.end()) id = page_id(*member);
        } else {
            id = page_id(entry);
        }
        if (!id) {
            fault = "invalid arguments for " + operation + ": \"notifications\" must list 32-bit integer ids" +
                    (objects_too ? " or notifications with one" : "");
            return std::nullopt;
        }
        ids.push_back(*id);
    }
    return ids;
}

// The product icon as an "image-data" hint: the server needs no icon
// theme or file of ours to show it.
GVariantPtr product_image() {
    const auto png = window_icon_128();
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        return nullptr;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr) return nullptr;
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf),
                                               gdk_pixbuf_get_byte_length(pixbuf), 1);
    return GVariantPtr(g_variant_ref_sink(g_variant_new(
        "(iiibii@ay)", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), gdk_pixbuf_get_rowstride(pixbuf),
        gdk_pixbuf_get_has_alpha(pixbuf), gdk_pixbuf_get_bits_per_sample(pixbuf), gdk_pixbuf_get_n_channels(pixbuf),
        data)));
}

class NotificationService final : public Service {
public:
    NotificationService(std::string_view product_name, std::string_view identifier)
        : notifier_(DesktopNotifier::create({std::string(product_name), std::string(identifier), product_image()})) {}

    const char* name() const override { return "notification"; }

    void register_commands(core::CommandRouter& router) override {
        register_sending(router);
        register_permissions(router);
        register_active_and_pending(router);
        register_unsupported(router);
    }

private:
    void register_sending(core::CommandRouter& router) {
        router.add("notification.send", kNotificationArgs, [this](const core::Call& call, core::Reply& reply) {
            std::string fault;
            auto notification = read_notification(call.operation, call.args, fault);
            if (!notification) return reply.reject(std::move(fault));
            notifier_->show(std::move(*notification));
            reply.resolve();
        });
        router.add("notification.batch", {{"notifications", ArgType::Array}},
                   [this](const core::Call& call, core::Reply& reply) {
                       // All entries are checked before any is shown.
                       std::vector<Notification> batch;
                       const auto& list = call.args.at("notifications");
                       for (std::size_t i = 0; i < list.size(); ++i) {
                           std::string fault;
                           const auto where = "notification.batch (entry " + std::to_string(i) + ")";
                           auto notification = read_notification(where, list[i], fault);
                           if (!notification) return reply.reject(std::move(fault));
                           batch.push_back(std::move(*notification));
                       }
                       for (auto& notification : batch) notifier_->show(std::move(notification));
                       reply.resolve();
                   });
    }

    // The desktop asks no permission for notifications: they are always
    // granted, whether or not a server is there to show them.
    static void register_permissions(core::CommandRouter& router) {
        router.add("notification.isPermissionGranted", {},
                   [](const core::Call&, core::Reply& reply) { reply.resolve(true); });
        router.add("notification.permissionState", {},
                   [](const core::Call&, core::Reply& reply) { reply.resolve("granted"); });
        router.add("notification.requestPermission", {},
                   [](const core::Call&, core::Reply& reply) { reply.resolve("granted"); });
        router.add("notification.checkPermissions", {},
                   [](const core::Call&, core::Reply& reply) { reply.resolve(json{{"display", "granted"}}); });
    }

    void register_active_and_pending(core::CommandRouter& router) {
        const auto closing = [this](bool objects_too) {
            return [this, objects_too](const core::Call& call, core::Reply& reply) {
                std::string fault;
                const auto ids = read_ids(std::string(call.operation), call.args.at("notifications"), objects_too, fault);
                if (!ids) return reply.reject(std::move(fault));
                for (const auto id : *ids) notifier_->close(id);
                reply.resolve();
            };
        };
        router.add("notification.cancel", {{"notifications", ArgType::Array}}, closing(false));
        router.add("notification.removeActive", {{"notifications", ArgType::Array}}, closing(true));
        router.add("notification.getActive", {}, [this](const core::Call&, core::Reply& reply) {
            json list = json::array();
            for (const auto& shown : notifier_->shown()) {
                list.push_back({{"id", *shown.id}, {"title", shown.title}, {"body", shown.body}});
            }
            reply.resolve(std::move(list));
        });
        // Nothing is ever pending here: this host shows notifications at
        // once and offers no scheduling, so the pending list is truly empty.
        router.add("notification.getPending", {},
                   [](const core::Call&, core::Reply& reply) { reply.resolve(json::array()); });
        router.add("notification.removePending", {{"notifications", ArgType::Array}},
                   [](const core::Call& call, core::Reply& reply) {
                       std::string fault;
                       if (!read_ids(std::string(call.operation), call.args.at("notifications"), false, fault)) {
                           return reply.reject(std::move(fault));
                       }
                       reply.resolve();
                   });
        // The desktop has no notification channels; the list is truly empty.
        router.add("notification.listChannels", {},
                   [](const core::Call&, core::Reply& reply) { reply.resolve(json::array()); });
    }

    // Channels, action buttons and listeners need what the desktop server
    // does not offer in the same form; saying so beats pretending.
    static void register_unsupported(core::CommandRouter& router) {
        const auto refuse = [](const core::Call& call, core::Reply& reply) {
            reply.reject(std::string(call.operation) + " is not supported on this platform");
        };
        router.add("notification.createChannel", {{"channel", ArgType::Object}}, refuse);
        router.add("notification.deleteChannel", {{"id", ArgType::String}}, refuse);
        router.add("notification.registerActionTypes", {{"types", ArgType::Array}}, refuse);
        router.add("notification.registerListener", {{"event", ArgType::String}, {"handler", ArgType::Channel}},
                   refuse);
    }

    std::shared_ptr<DesktopNotifier> notifier_;
};

}  // namespace
}  // namespace uvra::platform::gtk

namespace uvra::platform {

std::unique_ptr<Service> make_notification_service(std::string_view product_name, std::string_view identifier) {
    return std::make_unique<gtk::NotificationService>(product_name, identifier);
}

}  // namespace uvra::platform
