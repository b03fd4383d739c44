#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/gobject_ptr.hpp"

namespace uvra::platform::gtk {

// The platform's standard application menu: the product, editing, view
// and window items every desktop program has, none of the host's own.
// Registers the application's actions and answers the menu; its items have
// no shortcuts, so every key goes to the page.
GObjectPtr<GMenuModel> install_app_menu(GtkApplication* application, const char* product_name, const char* version);

// The window-level actions the menu's items call.
void install_window_actions(GtkApplicationWindow* window, GtkWidget* web_view);

// The window's title bar: the title, the window buttons and the menu behind
// a menu button. A menu bar would take its height from the page; the title
// bar is there anyway.
GtkWidget* new_title_bar(const char* title, GMenuModel* menu);

}  // namespace uvra::platform::gtk
