/* The floor the desktop host is measured against: one GtkWindow with one
 * WebKitWebView showing a URL, and nothing else. The only extra is the
 * `--automation` switch, wired exactly as the host wires it, so that both
 * programs are started and observed by WebKitWebDriver the same way.
 *
 *   uvra-bare-window [--automation] URL
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

static WebKitWebView *main_view;

static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
    (void)session;
    (void)data;
    /* The session drives the one view there is; it never gets a second. */
    return main_view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
    (void)context;
    (void)data;
    WebKitApplicationInfo *info = webkit_application_info_new();
    webkit_application_info_set_name(info, "uvra-bare-window");
    webkit_application_info_set_version(info, 0, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void on_view_close(WebKitWebView *view, gpointer window) {
    (void)view;
    gtk_widget_destroy(GTK_WIDGET(window));
}

static void on_window_destroy(GtkWidget *window, gpointer data) {
    (void)window;
    (void)data;
    main_view = NULL;
    gtk_main_quit();
}

int main(int argc, char **argv) {
    gboolean automation = FALSE;
    const char *uri = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--automation") == 0) {
            automation = TRUE;
        } else if (uri == NULL && argv[i][0] != '-') {
            uri = argv[i];
        } else {
            fprintf(stderr, "usage: %s [--automation] URL\n", argv[0]);
            return 2;
        }
    }
    if (uri == NULL) {
        fprintf(stderr, "usage: %s [--automation] URL\n", argv[0]);
        return 2;
    }
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "%s: no display to open the window on\n", argv[0]);
        return 1;
    }

    WebKitWebContext *context = webkit_web_context_get_default();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "is-controlled-by-automation", automation, NULL));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view));
    g_signal_connect(main_view, "close", G_CALLBACK(on_view_close), window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), NULL);

    webkit_web_view_load_uri(main_view, uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
