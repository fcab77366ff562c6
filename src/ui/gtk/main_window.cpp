#include "ui/gtk/main_window.h"

#include "core/messages.h"
#include "ui/gtk/boot_page_scheme.h"
#include "ui/gtk/page_keeper.h"
#include "ui/gtk/web_view.h"
#include "ui/gtk/web_view_policy.h"
#include "ui/navigation_steps.h"

namespace zeld::ui::gtk {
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

bool allow_main_document(const ShellHandlers& handlers, std::string_view url) {
    return handlers.navigation(url, NavigationCause::Load) == NavigationDecision::Allow;
}

NavigationCause cause_of(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD
               ? NavigationCause::History
               : NavigationCause::Load;
}

void decide_navigation(const ShellHandlers& handlers, WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = navigation_action(decision);
    const std::string uri = request_uri(action);
    const bool user_navigation = webkit_navigation_action_is_user_gesture(action);
    switch (navigation_step(handlers.navigation(uri, cause_of(action)), uri, user_navigation)) {
        case NavigationStep::Allow:
        case NavigationStep::DecideOnResponse:
            webkit_policy_decision_use(decision);
            return;
        case NavigationStep::DenyAndOpenInBrowser:
            handlers.open_in_browser(uri);
            break;
        case NavigationStep::Deny:
            break;
    }
    webkit_policy_decision_ignore(decision);
}

// The page's own document, once its response is in; frames and sub-resources
// are left to WebKit. Returns true when the response was refused.
bool refuse_main_document(const ShellHandlers& handlers, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (allow_main_document(handlers, uri ? uri : "")) return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

// A link with a new-window target: its address goes to the browser.
void refuse_new_window(const ShellHandlers& handlers, WebKitPolicyDecision* decision) {
    handlers.open_in_browser(request_uri(navigation_action(decision)));
    webkit_policy_decision_ignore(decision);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto& handlers = *static_cast<const ShellHandlers*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            decide_navigation(handlers, decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            refuse_new_window(handlers, decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return refuse_main_document(handlers, decision) ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

// A document the window may not show gets no error page in its place either: the
// window keeps the page it has.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
    const auto& handlers = *static_cast<const ShellHandlers*>(data);
    return allow_main_document(handlers, failing_uri ? failing_uri : "") ? FALSE : TRUE;
}

// A script's window.open: the address goes to the browser and no window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    static_cast<const ShellHandlers*>(data)->open_in_browser(request_uri(action));
    return nullptr;
}

// Closing the window hides it while the tray icon is on the screen to bring it
// back. Without one (no tray host on this desktop) the window is minimised
// instead, so that the user can always get back to it, and to Quit.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    const auto& tray_icon_on_screen = *static_cast<std::function<bool()>*>(data);
    if (tray_icon_on_screen()) {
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

std::expected<MainWindow, std::string> create_main_window(GtkApplication* application,
                                                          const bootpage::WindowEntry& entry,
                                                          const ShellHandlers& handlers,
                                                          std::function<bool()> tray_icon_on_screen) {
    GtkWidget* window = gtk_application_window_new(application);
    if (!window)
        return std::unexpected(messages::with_prefix(messages::kCreateWindowFailedPrefix, entry.label));
    apply_entry(GTK_WINDOW(window), entry);
    // The web application's own drag and drop stays with the page: the shell adds
    // no drop handling of its own on the web view.
    WebKitWebView* web_view =
        create_web_view(handlers.page_command, bootpage::app_config().identity.identifier);
    attach_window_policies(web_view, handlers);
    attach_web_view_policy(web_view, GTK_WINDOW(window), bootpage::app_config().web_view);
    const std::string boot_page_url = boot_page_address(kBootPageOrigin, entry);
    keep_page_alive(web_view, boot_page_url);
    // The minimum is the page's: the window adds its own decorations to it where
    // it draws them itself (Wayland), which a minimum set on the window would not.
    gtk_widget_set_size_request(GTK_WIDGET(web_view), entry.min_width, entry.min_height);
    g_signal_connect_data(
        window, "delete-event", G_CALLBACK(on_delete),
        new std::function<bool()>(std::move(tray_icon_on_screen)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<bool()>*>(data); }, GConnectFlags{});
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    webkit_web_view_load_uri(web_view, boot_page_url.c_str());
    gtk_widget_show(GTK_WIDGET(web_view));
    if (entry.visible) gtk_widget_show(window);
    if (entry.visible && entry.focus) gtk_window_present(GTK_WINDOW(window));
    return MainWindow{GTK_WINDOW(window), web_view};
}

void attach_window_policies(WebKitWebView* web_view, const ShellHandlers& handlers) {
    auto* data = const_cast<ShellHandlers*>(&handlers);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), data);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), data);
}

void restore_window(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED)) gtk_window_deiconify(window);
}

}  // namespace zeld::ui::gtk
