/*
 * Answers a web view's permission requests and permission queries from one configured policy, and
 * passes the page's notifications to the desktop. A request is first turned into a list of kinds,
 * and the policy for those kinds then allows it, denies it or has the user asked. Queries go
 * through the same policy lookup by name, so a page is told what a request would meet. The three
 * signal handlers share one PermissionRules, and the asking and notifying go through the
 * replaceable PermissionDesktop.
 */
#include "ui/gtk/permissions.h"

#include <memory>
#include <vector>

#include "core/messages.h"
#include "ui/gtk/desktop_notification.h"
#include "ui/web_view_policy.h"

namespace zeld::ui::gtk {
namespace {

using bootpage::PermissionPolicy;

// Holds its own copy of the policy, so the caller's need not outlive the call; `parent` is only
// borrowed.
struct PermissionRules {
    GtkWindow* parent;
    bootpage::WebViewPolicy policy;
    PermissionDesktop desktop;
};

// The kinds a request of WebKit's stands for (camera and microphone may come
// together). Device information (the names of cameras and microphones) goes
// with the devices themselves.
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::Notifications};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::Clipboard};
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::Geolocation};
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        std::vector<PermissionKind> kinds;
        if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::Camera);
        if (webkit_user_media_permission_is_for_audio_device(media))
            kinds.push_back(PermissionKind::Microphone);
        // Keeps the list from being empty, which question_for relies on when it takes the front
        // element.
        if (kinds.empty()) kinds.push_back(PermissionKind::Other);  // a screen's capture
        return kinds;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return {PermissionKind::Camera, PermissionKind::Microphone};
    return {PermissionKind::Other};
}

std::string question_for(const std::vector<PermissionKind>& kinds) {
    // Two kinds can only be camera with microphone: kinds_of returns a pair for a media request
    // that wants both and for device information, and a single kind otherwise.
    if (kinds.size() == 2) return messages::permission_question(messages::kPermissionCameraAndMicrophone);
    return messages::permission_question(permission_purpose(kinds.front()));
}

void grant(WebKitPermissionRequest* request, bool allowed) {
    if (allowed) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    const auto& rules = *static_cast<PermissionRules*>(data);
    const auto kinds = kinds_of(request);
    // The kinds are judged together, so a request for camera and microphone gets one answer and at
    // most one question.
    switch (permission_policy(rules.policy, kinds)) {
        case PermissionPolicy::Allow:
            grant(request, true);
            return TRUE;
        case PermissionPolicy::Deny:
            grant(request, false);
            return TRUE;
        case PermissionPolicy::Ask:
            break;
    }
    // The answer comes after this handler has returned, so the request is kept alive until then.
    // The callback releases the reference, which is why `ask` must answer exactly once: a second
    // answer would release it twice, and no answer would leave the page waiting.
    g_object_ref(request);
    rules.desktop.ask(rules.parent, question_for(kinds), [request](bool allowed) {
        grant(request, allowed);
        g_object_unref(request);
    });
    return TRUE;
}

// The Permissions API's names (navigator.permissions.query({name})).
std::vector<PermissionKind> kinds_named(std::string_view name) {
    // "push" shares the answer for notifications. A name not listed here falls to Other, as an
    // unrecognised request does in kinds_of.
    if (name == "notifications" || name == "push") return {PermissionKind::Notifications};
    if (name == "clipboard-read") return {PermissionKind::Clipboard};
    if (name == "geolocation") return {PermissionKind::Geolocation};
    if (name == "camera") return {PermissionKind::Camera};
    if (name == "microphone") return {PermissionKind::Microphone};
    return {PermissionKind::Other};
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
    const auto& rules = *static_cast<PermissionRules*>(data);
    const char* name = webkit_permission_state_query_get_name(query);
    // Ask leaves this value as it is, so the page reads "prompt".
    WebKitPermissionState state = WEBKIT_PERMISSION_STATE_PROMPT;
    switch (permission_policy(rules.policy, kinds_named(name ? name : ""))) {
        case PermissionPolicy::Allow:
            state = WEBKIT_PERMISSION_STATE_GRANTED;
            break;
        case PermissionPolicy::Deny:
            state = WEBKIT_PERMISSION_STATE_DENIED;
            break;
        case PermissionPolicy::Ask:
            break;
    }
    webkit_permission_state_query_finish(query, state);
    return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    const auto& rules = *static_cast<PermissionRules*>(data);
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    rules.desktop.notify(title ? title : "", body ? body : "");
    // TRUE tells WebKit the notification has been dealt with, so it does not show one of its own.
    return TRUE;
}

// Returns at once with the dialog open; the answer is delivered from the "response" handler.
void ask_with_dialog(GtkWindow* parent, const std::string& question, std::function<void(bool)> answer) {
    // The question is passed as an argument to "%s", so a percent sign in it is shown and not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), std::string(messages::kPermissionDeny).c_str(),
                           GTK_RESPONSE_REJECT, std::string(messages::kPermissionAllow).c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Enter picks Deny. Closing the dialog or pressing Escape gives a response other than ACCEPT,
    // which also counts as denied.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    auto* pending = new std::function<void(bool)>(std::move(answer));
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
            // Takes over `pending`, so the callback is freed once it has run. The dialog is
            // destroyed before the answer is given, so whatever the answer sets off does not run
            // under an open modal dialog.
            std::unique_ptr<std::function<void(bool)>> answer(static_cast<std::function<void(bool)>*>(data));
            gtk_widget_destroy(GTK_WIDGET(self));
            (*answer)(response == GTK_RESPONSE_ACCEPT);
        }),
        pending);
    gtk_widget_show(dialog);
}

}  // namespace

PermissionDesktop platform_permission_desktop() {
    return {.ask = ask_with_dialog, .notify = send_desktop_notification};
}

void handle_permission_requests(WebKitWebView* web_view, GtkWindow* parent,
                                const bootpage::WebViewPolicy& policy, PermissionDesktop desktop) {
    auto* rules = new PermissionRules{parent, policy, std::move(desktop)};
    g_signal_connect(web_view, "permission-request", G_CALLBACK(on_permission_request), rules);
    g_signal_connect(web_view, "query-permission-state", G_CALLBACK(on_query_permission_state), rules);
    // The rules are shared by three handlers but deleted by this closure alone; a destroy notify
    // on the others too would delete them more than once.
    g_signal_connect_data(
        web_view, "show-notification", G_CALLBACK(on_show_notification), rules,
        [](gpointer data, GClosure*) { delete static_cast<PermissionRules*>(data); }, GConnectFlags{});
}

}  // namespace zeld::ui::gtk
