// Permitted operations this platform does not offer. The page uses none of
// them; each is still answered, with a refusal that names it.

#include <memory>
#include <string_view>

#include "platform/services.hpp"

namespace uvra::platform {
namespace {

// Each name here becomes its own command in register_commands; a name repeated here, or already
// registered by another service, makes add_unchecked throw std::logic_error.
constexpr std::string_view kUnsupported[] = {
    "image.new", "image.fromBytes", "image.fromPath", "image.rgba", "image.size",

    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.removeAt", "menu.items",
    "menu.get", "menu.popup", "menu.text", "menu.setText", "menu.isEnabled", "menu.setEnabled", "menu.isChecked",
    "menu.setChecked", "menu.setAccelerator", "menu.setIcon", "menu.setAsAppMenu", "menu.setAsWindowMenu",
    "menu.setAsWindowsMenuForNsApp", "menu.setAsHelpMenuForNsApp",

    "tray.new", "tray.getById", "tray.removeById", "tray.setIcon", "tray.setMenu", "tray.setTooltip",
    "tray.setTitle", "tray.setVisible", "tray.setTempDirPath", "tray.setIconAsTemplate",
    "tray.setShowMenuOnLeftClick",
};

class UnsupportedService final : public Service {
public:
    const char* name() const override { return "unsupported"; }

    void register_commands(core::CommandRouter& router) override {
        for (const auto operation : kUnsupported) {
            // add_unchecked skips argument checking, so any arguments reach the handler, but the
            // router still refuses a caller that no permission grants the operation to.
            router.add_unchecked(std::string(operation), [](const core::Call& call, core::Reply& reply) {
                // The name comes from the call, so one lambda serves every entry: a popup request
                // is refused with "menu.popup is not supported on this platform".
                reply.reject(std::string(call.operation) + " is not supported on this platform");
            });
        }
    }
};

}  // namespace

std::unique_ptr<Service> make_unsupported_service() { return std::make_unique<UnsupportedService>(); }

}  // namespace uvra::platform
