/*
 * Builds the GTK menu model and the actions its items fire. install_app_menu registers the
 * app-level quit and about actions on the application and returns a model whose items name "app."
 * and "win." actions. new_title_bar places that model behind a header-bar menu button.
 * install_window_actions must run for each window so that the "win." items resolve: the editing
 * items are forwarded to the web view, and the others act on the window.
 */
#include "platform/gtk/app_menu.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/gobject_ptr.hpp"

namespace uvra::platform::gtk {
namespace {

// Copies of the product name and version, attached to the about action so the dialog can read them
// later.
struct ProductInfo {
    std::string name;
    std::string version;
};

void on_quit(GSimpleAction*, GVariant*, gpointer application) {
    // Closing windows (not g_application_quit) lets every window save its
    // state on the way out.
    for (GList* w = gtk_application_get_windows(GTK_APPLICATION(application)); w != nullptr;) {
        // The next node is saved first, because closing a window may take it out of the
        // application's list and free its node.
        GList* next = w->next;
        gtk_window_close(GTK_WINDOW(w->data));
        w = next;
    }
}

void on_about(GSimpleAction* action, GVariant*, gpointer application) {
    // Attached in install_app_menu with a destroy notify, so the info lives exactly as long as the
    // action.
    auto* info = static_cast<ProductInfo*>(g_object_get_data(G_OBJECT(action), "uvra-product"));
    // With no active window the parent is null, and the dialog opens without a parent.
    GtkWindow* parent = gtk_application_get_active_window(GTK_APPLICATION(application));
    // The largest of the product icons installed for every window.
    GList* icons = gtk_window_get_default_icon_list();
    GdkPixbuf* logo = icons != nullptr ? GDK_PIXBUF(g_list_last(icons)->data) : nullptr;
    gtk_show_about_dialog(parent, "program-name", info->name.c_str(), "version", info->version.c_str(), "logo", logo,
                          nullptr);
    // Only the list is freed here; the icons in it remain GTK's.
    g_list_free(icons);
}

void editing(GSimpleAction* action, GVariant*, gpointer view) {
    // One callback serves all six editing actions; each action carries its WebKit command name,
    // attached by install_window_actions.
    const char* command = static_cast<const char*>(g_object_get_data(G_OBJECT(action), "uvra-command"));
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
}

void on_minimize(GSimpleAction*, GVariant*, gpointer window) { gtk_window_iconify(GTK_WINDOW(window)); }

void on_zoom(GSimpleAction*, GVariant*, gpointer window) {
    // Zoom toggles between maximized and normal size.
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
        gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
        gtk_window_maximize(GTK_WINDOW(window));
    }
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // A window that has not been realized has no GdkWindow and counts as not fullscreen, so the
    // first toggle goes fullscreen.
    const bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (full) {
        gtk_window_unfullscreen(GTK_WINDOW(window));
    } else {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }
}

void on_close(GSimpleAction*, GVariant*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

void add_action(GActionMap* map, const char* name, GCallback callback, gpointer data) {
    // Adding the action to the map takes a reference of its own, so it stays registered after the
    // local handle is gone.
    auto action = adopt(g_simple_action_new(name, nullptr));
    g_signal_connect(action.get(), "activate", callback, data);
    g_action_map_add_action(map, G_ACTION(action.get()));
}

// Appends a new unnamed section to the menu and returns it as a borrowed pointer, valid while the
// menu keeps it.
GMenu* section(GMenu* menu) {
    GMenu* part = g_menu_new();
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
    g_object_unref(part);  // the menu holds it
    return part;
}

}  // namespace

GObjectPtr<GMenuModel> install_app_menu(GtkApplication* application, const char* product_name, const char* version) {
    auto quit = adopt(g_simple_action_new("quit", nullptr));
    // The quit and about actions are registered on the application, which is why their menu items
    // use the "app." prefix.
    g_signal_connect(quit.get(), "activate", G_CALLBACK(&on_quit), application);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit.get()));

    auto about = adopt(g_simple_action_new("about", nullptr));
    // ProductInfo copies both strings, so the caller's pointers need not outlive this call.
    g_object_set_data_full(G_OBJECT(about.get()), "uvra-product", new ProductInfo{product_name, version},
                           [](gpointer info) { delete static_cast<ProductInfo*>(info); });
    g_signal_connect(about.get(), "activate", G_CALLBACK(&on_about), application);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(about.get()));

    auto menu = adopt(g_menu_new());
    auto product = adopt(g_menu_new());
    const std::string about_label = std::string("关于 ") + product_name;
    const std::string quit_label = std::string("退出 ") + product_name;
    // Each call to section makes a new section, so About and Quit sit in separate sections with a
    // separator between them.
    g_menu_append(section(product.get()), about_label.c_str(), "app.about");
    g_menu_append(section(product.get()), quit_label.c_str(), "app.quit");
    // The product submenu is labelled with the product name itself.
    g_menu_append_submenu(menu.get(), product_name, G_MENU_MODEL(product.get()));

    // No item carries a shortcut: a window's shortcuts are looked up before
    // the focused web view sees the key, and the page must see every key
    // (the editing keys are the web view's own anyway).
    auto edit = adopt(g_menu_new());
    // Undo and redo form one section, and the clipboard items form another below it.
    GMenu* history = section(edit.get());
    g_menu_append(history, "撤销", "win.undo");
    g_menu_append(history, "重做", "win.redo");
    GMenu* clipboard = section(edit.get());
    g_menu_append(clipboard, "剪切", "win.cut");
    g_menu_append(clipboard, "复制", "win.copy");
    g_menu_append(clipboard, "粘贴", "win.paste");
    g_menu_append(clipboard, "全选", "win.select-all");
    g_menu_append_submenu(menu.get(), "编辑", G_MENU_MODEL(edit.get()));

    auto view = adopt(g_menu_new());
    g_menu_append(view.get(), "全屏", "win.fullscreen");
    g_menu_append_submenu(menu.get(), "视图", G_MENU_MODEL(view.get()));

    auto window = adopt(g_menu_new());
    g_menu_append(window.get(), "最小化", "win.minimize");
    g_menu_append(window.get(), "缩放", "win.zoom");
    // Close gets a section of its own under Minimize and Zoom.
    g_menu_append(section(window.get()), "关闭窗口", "win.close");
    g_menu_append_submenu(menu.get(), "窗口", G_MENU_MODEL(window.get()));

    // release passes the top menu's reference to the returned pointer; the submenus are held by
    // the menu.
    return GObjectPtr<GMenuModel>(G_MENU_MODEL(menu.release()));
}

GtkWidget* new_title_bar(const char* title, GMenuModel* menu) {
    // The header bar stands in for the window's own title bar and shows the close button.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), menu);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    // A click on the button leaves the keyboard with the page.
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_tooltip_text(button, "菜单");
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
    // Showing the bar and its children here lets the menu button appear once the bar is placed in
    // a window.
    gtk_widget_show_all(bar);
    return bar;
}

// The callbacks keep raw pointers to the window and the web view without taking references.
void install_window_actions(GtkApplicationWindow* window, GtkWidget* web_view) {
    auto* map = G_ACTION_MAP(window);
    static constexpr struct {
        const char* action;
        const char* command;
    } kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& item : kEditing) {
        auto action = adopt(g_simple_action_new(item.action, nullptr));
        // The command strings are WebKit's constants, so they are attached without a destroy
        // notify; the const_cast only fits the gpointer parameter, and editing only reads the
        // string.
        g_object_set_data(G_OBJECT(action.get()), "uvra-command", const_cast<char*>(item.command));
        g_signal_connect(action.get(), "activate", G_CALLBACK(&editing), web_view);
        g_action_map_add_action(map, G_ACTION(action.get()));
    }
    // These actions carry no attached data and go through add_action.
    add_action(map, "minimize", G_CALLBACK(&on_minimize), window);
    add_action(map, "zoom", G_CALLBACK(&on_zoom), window);
    add_action(map, "fullscreen", G_CALLBACK(&on_fullscreen), window);
    add_action(map, "close", G_CALLBACK(&on_close), window);
}

}  // namespace uvra::platform::gtk
