// The plain web view the benchmark compares zeld with: one GTK 3 window of
// 1280x840 holding a WebKitWebView on the URL given as the only argument.
// Closing the window or SIGTERM/SIGINT ends it.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 840;

gboolean quit_main_loop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

GtkWidget* make_window(const char* url) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bench webview");
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    g_unix_signal_add(SIGTERM, quit_main_loop, nullptr);
    g_unix_signal_add(SIGINT, quit_main_loop, nullptr);
    gtk_widget_show_all(make_window(argv[1]));
    gtk_main();
    return 0;
}
