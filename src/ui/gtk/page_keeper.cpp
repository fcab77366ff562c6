#include "ui/gtk/page_keeper.h"

#include <optional>
#include <string_view>

#include "boot/handoff.h"
#include "core/messages.h"
#include "ui/page_recovery.h"

namespace zeld::ui::gtk {
namespace {

struct PageKeeper {
    std::string boot_page_url;
    WebProcessEndings endings;
    // Shown on the boot page each time it has loaded, until the window leaves it.
    std::optional<std::string> boot_page_message;
};

std::string_view reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        default:
            return "ended";
    }
}

std::string shown_address(WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    return uri ? uri : "";
}

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto& keeper = *static_cast<PageKeeper*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the shell ended it itself
    messages::print_diagnostic(messages::with_prefix(messages::kWebProcessEndedPrefix, reason_text(reason)));
    std::string address = shown_address(web_view);
    if (keeper.endings.record(WebProcessEndings::Clock::now()) == PageRecovery::BackToBootPage) {
        keeper.boot_page_message = std::string(messages::kWebProcessEndedRepeatedly);
        address = keeper.boot_page_url;
    }
    webkit_web_view_load_uri(web_view, (address.empty() ? keeper.boot_page_url : address).c_str());
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto& keeper = *static_cast<PageKeeper*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !keeper.boot_page_message) return;
    if (shown_address(web_view) != keeper.boot_page_url) {
        keeper.boot_page_message.reset();
        return;
    }
    const std::string script = boot::page_function_call(boot::kShowErrorFunction, *keeper.boot_page_message);
    webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void keep_page_alive(WebKitWebView* web_view, std::string boot_page_url) {
    auto* keeper = new PageKeeper{std::move(boot_page_url), WebProcessEndings(), std::nullopt};
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), keeper);
    g_signal_connect_data(
        web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), keeper,
        [](gpointer data, GClosure*) { delete static_cast<PageKeeper*>(data); }, GConnectFlags{});
}

}  // namespace zeld::ui::gtk
