#include "app/gtk_window_requests.h"

#include "app/ui_thread.h"
#include "core/messages.h"

namespace zeld::app {
namespace {

using Outcome = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string_view message) {
    return std::unexpected(std::string(message));
}

// Runs `work` with the main window's parts on the user-interface thread.
template <class Result, class Work>
std::expected<Result, std::string> with_main_window(App& app, Work work) {
    auto answer = run_on_ui_thread([&app, &work]() -> std::expected<Result, std::string> {
        GtkWindow* window = app.find_window(kMainWindowLabel);
        WebKitWebView* web_view = app.main_web_view();
        if (!window || !web_view) return failure(messages::kMainWindowMissing);
        return work(window, web_view);
    });
    if (!answer) return failure(messages::kApplicationShuttingDown);
    return *std::move(answer);
}

}  // namespace

std::expected<std::string, std::string> GtkWindowRequests::current_url() {
    return with_main_window<std::string>(app_, [](GtkWindow*, WebKitWebView* web_view) {
        const char* uri = webkit_web_view_get_uri(web_view);
        return std::expected<std::string, std::string>(uri ? uri : "");
    });
}

Outcome GtkWindowRequests::navigate(const std::string& url) {
    return with_main_window<void>(app_, [&url](GtkWindow*, WebKitWebView* web_view) {
        webkit_web_view_load_uri(web_view, url.c_str());
        return Outcome{};
    });
}

Outcome GtkWindowRequests::evaluate_script(const std::string& script) {
    return with_main_window<void>(app_, [&script](GtkWindow*, WebKitWebView* web_view) {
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
