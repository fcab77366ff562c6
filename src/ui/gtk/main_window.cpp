#include "app/main_window.h"

#include "app/commands.h"
#include "app/navigation.h"
#include "app/tray.h"
#include "app/web_view.h"
#include "bootpage/scheme.h"
#include "core/messages.h"

namespace zeld::app {
namespace {

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

WebKitNavigationAction* navigation_action(WebKitPolicyDecision* decision) {
    return webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

void decide_navigation(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = navigation_action(decision);
    const std::string uri = request_uri(action);
    switch (navigation_step(uri, webkit_navigation_action_is_user_gesture(action))) {
        case NavigationStep::Allow:
        case NavigationStep::DecideOnResponse:
            webkit_policy_decision_use(decision);
            return;
        case NavigationStep::DenyAndOpenInBrowser:
            (void)open_external_url(uri);
            break;
        case NavigationStep::Deny:
            break;
    }
    webkit_policy_decision_ignore(decision);
}

// The page's own document, once its response is in; frames and sub-resources
// are left to WebKit. Returns true when the response was refused.
bool refuse_main_document(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (allow_main_document(uri ? uri : "")) return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

// A link with a new-window target: its address goes to the browser.
void refuse_new_window(WebKitPolicyDecision* decision) {
    (void)open_external_url(request_uri(navigation_action(decision)));
    webkit_policy_decision_ignore(decision);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            decide_navigation(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            refuse_new_window(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return refuse_main_document(decision) ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

// A document the window may not show gets no error page in its place either: the
// window keeps the page it has.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer) {
    return allow_main_document(failing_uri ? failing_uri : "") ? FALSE : TRUE;
}

// A script's window.open: the address goes to the browser and no window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    (void)open_external_url(request_uri(action));
    return nullptr;
}

// Closing the window hides it while the tray icon is on the screen to bring it
// back. Without one (no tray host on this desktop) the window is minimised
// instead, so that the user can always get back to it, and to Quit.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    const App* app = static_cast<const App*>(data);
    if (is_tray_icon_on_screen(*app)) {
        gtk_widget_hide(window);
    } else {
        gtk_window_iconify(GTK_WINDOW(window));
    }
    return TRUE;
}

void apply_entry(GtkWindow* window, const bootpage::WindowEntry& entry) {
    gtk_window_set_title(window, std::string(entry.title).c_str());
    gtk_window_set_default_size(window, entry.width, entry.height);
    if (entry.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, entry.resizable);
    gtk_window_set_decorated(window, entry.decorations);
    gtk_window_set_deletable(window, entry.closable);
    gtk_window_set_skip_taskbar_hint(window, entry.skip_taskbar);
    gtk_window_set_keep_above(window, entry.always_on_top);
    gtk_window_set_keep_below(window, entry.always_on_bottom);
    gtk_window_set_accept_focus(window, TRUE);
    if (entry.maximized) gtk_window_maximize(window);
    if (entry.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

std::expected<void, std::string> create_main_window(App& app, const bootpage::WindowEntry& entry) {
    if (app.find_window(entry.label))
        return std::unexpected(messages::with_prefix(messages::kWindowExistsPrefix, entry.label));
    GtkWidget* window = gtk_application_window_new(app.gtk());
    if (!window)
        return std::unexpected(messages::with_prefix(messages::kCreateWindowFailedPrefix, entry.label));
    apply_entry(GTK_WINDOW(window), entry);

    // The web application's own drag and drop stays with the page: the shell adds
    // no drop handling of its own on the web view.
    WebKitWebView* web_view = create_web_view(run_page_command);
    attach_window_policies(web_view);
    // The minimum is the page's: the window adds its own decorations to it where
    // it draws them itself (Wayland), which a minimum set on the window would not.
    gtk_widget_set_size_request(GTK_WIDGET(web_view), entry.min_width, entry.min_height);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    app.set_main_window(GTK_WINDOW(window), web_view);

    webkit_web_view_load_uri(web_view, bootpage::embedded_url(entry.url).c_str());
    gtk_widget_show(GTK_WIDGET(web_view));
    if (entry.visible) gtk_widget_show(window);
    if (entry.visible && entry.focus) gtk_window_present(GTK_WINDOW(window));
    return {};
}

void attach_window_policies(WebKitWebView* web_view) {
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

void show_main_window(App& app) {
    GtkWindow* window = app.find_window(kMainWindowLabel);
    if (!window) return;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED)) gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
}

void hide_main_window(App& app) {
    if (GtkWindow* window = app.find_window(kMainWindowLabel)) gtk_widget_hide(GTK_WIDGET(window));
}

}  // namespace zeld::app
