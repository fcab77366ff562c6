/*
 * Carries out requests on the main window for callers on other threads. Each request passes a
 * small piece of work to with_main_window, which runs it on the user-interface thread and returns
 * its outcome. An ended loop or a missing window comes back as an error text, so the work itself
 * never sees a null window or web view.
 */
#include "app/gtk_window_requests.h"

#include <future>

#include "app/ui_thread.h"
#include "boot/messages.h"

namespace zeld::app {
namespace {

using Outcome = std::expected<void, std::string>;

const std::string kNoWindow(messages::kMainWindowMissing);
const std::string kLoopEnded(messages::kApplicationShuttingDown);

// Runs `work` with the main window's parts on the user-interface thread.
template <class Result, class Work>
std::expected<Result, std::string> with_main_window(App& app, Work work) {
    if (!app.loop_running()) return std::unexpected(kLoopEnded);
    try {
        // `app` and `work` are captured by reference, so this frame must stay alive until the work
        // has run.
        return run_on_ui_thread([&app, &work]() -> std::expected<Result, std::string> {
            GtkWindow* window = app.find_window(kMainWindowLabel);
            WebKitWebView* web_view = app.main_web_view();
            if (!window || !web_view) return std::unexpected(kNoWindow);
            return work(window, web_view);
        });
    } catch (const std::future_error&) {
        // The loop can still end after the check above; a std::future_error from the hand-over is
        // then reported as the same ended loop.
        return std::unexpected(kLoopEnded);
    }
}

}  // namespace

std::expected<std::string, std::string> GtkWindowRequests::current_url() {
    return with_main_window<std::string>(app_, [](GtkWindow*, WebKitWebView* web_view) {
        const char* uri = webkit_web_view_get_uri(web_view);
        // The URI is null while nothing has been loaded, and a std::string must not be built from
        // null.
        return std::expected<std::string, std::string>(uri ? uri : "");
    });
}

Outcome GtkWindowRequests::navigate(const std::string& url) {
    return with_main_window<void>(app_, [&url](GtkWindow*, WebKitWebView* web_view) {
        // Success means the load was requested, not that the page has arrived.
        webkit_web_view_load_uri(web_view, url.c_str());
        return Outcome{};
    });
}

Outcome GtkWindowRequests::evaluate_script(const std::string& script) {
    return with_main_window<void>(app_, [&script](GtkWindow*, WebKitWebView* web_view) {
        // No callback is given, so the script's result and any exception it throws go unreported.
        webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        return Outcome{};
    });
}

Outcome GtkWindowRequests::show() {
    return with_main_window<void>(app_, [](GtkWindow* window, WebKitWebView*) {
        gtk_widget_show(GTK_WIDGET(window));
        return Outcome{};
    });
}

Outcome GtkWindowRequests::focus() {
    return with_main_window<void>(app_, [](GtkWindow* window, WebKitWebView*) {
        gtk_window_present(window);
        return Outcome{};
    });
}

}  // namespace zeld::app
