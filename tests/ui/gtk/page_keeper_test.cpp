// A page whose script runs without end, in a real WebKit web view on the
// virtual display: WebKit notices it once the page does not answer input, and
// the keeper ends its web process and loads the page again.

#include "ui/gtk/page_keeper.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>

namespace zeld::ui::gtk {
namespace {

using namespace std::chrono_literals;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
}

// A key press and release, as a user types into the page.
void press_a_key(GtkWidget* widget) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.keyval = GDK_KEY_a;
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event,
                         gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(widget, event);
    event->type = GDK_KEY_RELEASE;
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

struct Loads {
    int committed = 0;
    bool unresponsive_seen = false;
};

TEST(PageKeeper, AHungPageIsEndedAndLoadedAgain) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    const std::string hung_page =
        "data:text/html,<p>busy</p><script>setTimeout(() => { for (;;) {} }, 100)</script>";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    auto* web_view = WEBKIT_WEB_VIEW(view);
    keep_page_alive(web_view, "zeld://localhost/index.html", 100ms);
    Loads loads;
    g_signal_connect(web_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Loads*>(data)->committed;
                     }),
                     &loads);
    g_signal_connect(web_view, "notify::is-web-process-responsive",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                         if (!webkit_web_view_get_is_web_process_responsive(view))
                             static_cast<Loads*>(data)->unresponsive_seen = true;
                     }),
                     &loads);
    webkit_web_view_load_uri(web_view, hung_page.c_str());
    ASSERT_TRUE(spin_until([&] { return loads.committed == 1; }, 20s));
    // WebKit waits a few seconds for an answer to input before it reports.
    const bool reported = spin_until(
        [&] {
            if (!loads.unresponsive_seen) press_a_key(view);
            return loads.committed >= 2;
        },
        30s);
    EXPECT_TRUE(loads.unresponsive_seen);
    EXPECT_TRUE(reported) << "the hung page was not loaded again";
    EXPECT_EQ(std::string(webkit_web_view_get_uri(web_view)), hung_page);
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace zeld::ui::gtk
