/*
 * Decides where the downloads of one web view are saved and reports how they end. The context
 * announces a new download; its state is attached to the download object and three signals are
 * connected: one chooses the destination, by policy, and the other two report failure and success.
 * DownloadRules is shared by all these downloads, while each Download lives as long as its
 * WebKitDownload. Dialog, folder and notification go through DownloadDesktop.
 */
#include "ui/gtk/downloads.h"

#include <memory>

#include "core/messages.h"
#include "ui/gtk/desktop_notification.h"
#include "ui/web_view_policy.h"

namespace zeld::ui::gtk {
namespace {

// Owned by the "download-started" connection; the view and the window are plain pointers without a
// reference.
struct DownloadRules {
    WebKitWebView* web_view;
    GtkWindow* parent;
    bootpage::DownloadPolicy policy;
    DownloadDesktop desktop;
};

// Where a download keeps its Download, among its object data.
constexpr const char* kDownloadStateKey = "zeld-download";

// One download under way and what is said of it when it ends.
struct Download {
    DownloadRules* rules;
    std::filesystem::path destination;
    // Set by on_failed and read by on_finished, because WebKit emits "finished" after "failed"
    // too.
    bool failed = false;
};

// Empty when the path has no URI form, as with a relative path.
std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

void save_to(WebKitDownload* download, const std::filesystem::path& path, bool may_overwrite) {
    // Remembered for the notification in on_finished. The overwrite flag follows before the
    // destination, since WebKit waits only for the latter.
    static_cast<Download*>(g_object_get_data(G_OBJECT(download), kDownloadStateKey))->destination = path;
    webkit_download_set_allow_overwrite(download, may_overwrite ? TRUE : FALSE);
    webkit_download_set_destination(download, file_uri(path).c_str());
}

void into_downloads_folder(WebKitDownload* download, const DownloadRules& rules, const char* suggested) {
    const std::filesystem::path folder = rules.desktop.downloads_folder();
    // Overwriting stays off: a file that appears under the free name after the check makes the
    // download fail and is not replaced.
    save_to(download, free_download_path(folder, suggested ? suggested : ""), false);
}

// The dialog answers later: WebKit waits for the destination until then.
void ask_where(WebKitDownload* download, const DownloadRules& rules, const char* suggested) {
    // Keeps the download, and the state attached to it, alive while the dialog is open. The answer
    // releases this reference, so it has to come exactly once.
    g_object_ref(download);
    rules.desktop.choose_destination(
        rules.parent, safe_download_name(suggested ? suggested : ""), rules.desktop.downloads_folder(),
        [download](std::optional<std::filesystem::path> chosen) {
            if (chosen) {
                save_to(download, *chosen, true);  // the dialog asked before it chose an existing file
            } else {
                // Cancelling also emits "failed", which on_failed recognises and keeps quiet
                // about.
                webkit_download_cancel(download);
            }
            g_object_unref(download);
        });
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    const auto& rules = *static_cast<DownloadRules*>(data);
    if (rules.policy == bootpage::DownloadPolicy::DownloadsFolder) {
        into_downloads_folder(download, rules, suggested);
    } else {
        ask_where(download, rules, suggested);
    }
    // TRUE says the destination is taken care of, even if the dialog has yet to answer.
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    auto& state = *static_cast<Download*>(g_object_get_data(G_OBJECT(download), kDownloadStateKey));
    // Set before the return for a cancelled download, or on_finished would announce it as saved.
    state.failed = true;
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    const std::string reason = error && error->message ? error->message : "";
    messages::print_diagnostic(messages::with_prefix(messages::kDownloadFailedPrefix, reason));
    state.rules->desktop.notify(messages::kDownloadFailed, reason);
}

// Said only where no dialog showed the place: in the Downloads folder.
void on_finished(WebKitDownload* download, gpointer) {
    const auto& state = *static_cast<Download*>(g_object_get_data(G_OBJECT(download), kDownloadStateKey));
    if (state.failed || state.rules->policy != bootpage::DownloadPolicy::DownloadsFolder) return;
    state.rules->desktop.notify(messages::kDownloadSaved, state.destination.string());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* rules = static_cast<DownloadRules*>(data);
    // The context may serve several views, and its signal reports downloads of them all.
    if (webkit_download_get_web_view(download) != rules->web_view) return;
    // Attached before the signals are connected, as their handlers use the state without a null
    // check.
    g_object_set_data_full(G_OBJECT(download), kDownloadStateKey, new Download{rules, {}},
                           [](gpointer state) { delete static_cast<Download*>(state); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), rules);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

std::filesystem::path xdg_downloads_folder() {
    // GLib owns both strings; the path copies them, so nothing is freed.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder ? folder : g_get_home_dir();
}

void choose_with_native_dialog(GtkWindow* parent, const std::string& suggested_name,
                               const std::filesystem::path& folder, SaveAnswer answer) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(std::string(messages::kSaveDownloadTitle).c_str(), parent,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // This confirmation is what allows ask_where to pass `true` for overwriting.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    // A signal handler carries a single pointer, so the callback moves to the heap; the response
    // handler takes it back and deletes it after the call.
    auto* pending = new SaveAnswer(std::move(answer));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         std::unique_ptr<SaveAnswer> answer(static_cast<SaveAnswer*>(data));
                         // Stays empty on cancel, on closing the dialog, and when the chosen place
                         // has no local file name.
                         std::optional<std::filesystem::path> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                                 chosen = std::filesystem::path(file);
                                 g_free(file);
                             }
                         }
                         (*answer)(std::move(chosen));
                         // Drops the reference from gtk_file_chooser_native_new, which nothing
                         // else held while the dialog was open.
                         g_object_unref(native);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

DownloadDesktop platform_download_desktop() {
    return {.choose_destination = choose_with_native_dialog,
            .downloads_folder = xdg_downloads_folder,
            .notify = send_desktop_notification};
}

void handle_downloads(WebKitWebView* web_view, GtkWindow* parent, bootpage::DownloadPolicy policy,
                      DownloadDesktop desktop) {
    auto* rules = new DownloadRules{web_view, parent, policy, std::move(desktop)};
    // Connected on the context because that is where WebKit announces downloads; the destroy
    // notify frees the rules with the connection.
    g_signal_connect_data(
        webkit_web_view_get_context(web_view), "download-started", G_CALLBACK(on_download_started), rules,
        [](gpointer data, GClosure*) { delete static_cast<DownloadRules*>(data); }, GConnectFlags{});
}

}  // namespace zeld::ui::gtk
