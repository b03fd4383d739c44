#pragma once

#include <gtk/gtk.h>

namespace uvra::platform::gtk {

// The platform's standard application menu: the product, editing, view
// and window items every desktop program has, none of the host's own.
void install_app_menu(GtkApplication* application, const char* product_name, const char* version);

// The window-level actions the menu's items call.
void install_window_actions(GtkApplicationWindow* window, GtkWidget* web_view);

}  // namespace uvra::platform::gtk
