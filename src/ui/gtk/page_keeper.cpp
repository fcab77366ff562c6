/*
 * Brings a web view's page back after its web process ends or stops answering. Three signal
 * handlers and one repeating timer work on a single heap-allocated PageKeeper tied to the web
 * view. A crash and a hang both end in load_again, which records the ending and picks either the
 * address shown or the boot page. When it picks the boot page it leaves a message behind, and the
 * load-changed handler hands that message to the page once loading has finished.
 */
#include "ui/gtk/page_keeper.h"

#include <optional>
#include <string_view>
#include <utility>

#include "bootpage/contract/page_functions.h"
#include "core/messages.h"
#include "ui/page_recovery.h"

namespace zeld::ui::gtk {
namespace {

// Borrowed by the three signal handlers and the timer; the closure of "web-process-terminated"
// owns it and deletes it.
struct PageKeeper {
    std::string boot_page_url;
    std::chrono::milliseconds report_interval;
    WebProcessEndings endings;
    UnresponsiveReports unresponsive;
    guint report_timer = 0;  // repeats the report while the web process does not respond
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

// Empty when the view has no address, which load_again takes to mean the boot page.
std::string shown_address(WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    return uri ? uri : "";
}

// The page's process is gone (or ended for not responding): `address`, the one
// shown, loads again, or the boot page with `message` when that keeps happening.
void load_again(WebKitWebView* web_view, std::string address, PageKeeper& keeper, std::string_view message) {
    // Crashes and hangs are recorded in the same `endings`, so a mix of both counts towards the
    // return to the boot page.
    if (keeper.endings.record(WebProcessEndings::Clock::now()) == PageRecovery::BackToBootPage) {
        keeper.boot_page_message = std::string(message);
        address = keeper.boot_page_url;
    }
    webkit_web_view_load_uri(web_view, (address.empty() ? keeper.boot_page_url : address).c_str());
}

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto& keeper = *static_cast<PageKeeper*>(data);
    // report_unresponsive calls load_again itself after ending the process; going on here would
    // record that one ending twice and load twice.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the shell ended it itself
    messages::print_diagnostic(messages::with_prefix(messages::kWebProcessEndedPrefix, reason_text(reason)));
    load_again(web_view, shown_address(web_view), keeper, messages::kWebProcessEndedRepeatedly);
}

void stop_reporting(PageKeeper& keeper) {
    // The id is zeroed as it is handed over, so a second call does nothing instead of removing a
    // source that is gone.
    if (keeper.report_timer != 0) g_source_remove(std::exchange(keeper.report_timer, 0));
}

// One report of a web process that does not respond; true once it has been
// ended as hung (the reports then stop).
bool report_unresponsive(WebKitWebView* web_view, PageKeeper& keeper) {
    if (!keeper.unresponsive.record(UnresponsiveReports::Clock::now())) return false;
    messages::print_diagnostic(messages::with_prefix(messages::kPageUnresponsivePrefix, "loaded again"));
    std::string address = shown_address(web_view);    // none once the process has ended
    webkit_web_view_terminate_web_process(web_view);  // raises web-process-terminated, by the API
    load_again(web_view, std::move(address), keeper, messages::kPageUnresponsiveRepeatedly);
    return true;
}

struct ReportTick {
    WebKitWebView* web_view;
    PageKeeper* keeper;
};

gboolean on_report_tick(gpointer data) {
    const auto& tick = *static_cast<ReportTick*>(data);
    // The responsive check comes first, so a process that has recovered gets no further report
    // recorded against it.
    if (webkit_web_view_get_is_web_process_responsive(tick.web_view) ||
        report_unresponsive(tick.web_view, *tick.keeper)) {
        // G_SOURCE_REMOVE destroys this source, so its id is cleared here; a stale id would make
        // stop_reporting remove a dead source and keep on_responsiveness_changed from starting a
        // new timer.
        tick.keeper->report_timer = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void on_responsiveness_changed(WebKitWebView* web_view, GParamSpec*, gpointer data) {
    auto& keeper = *static_cast<PageKeeper*>(data);
    if (webkit_web_view_get_is_web_process_responsive(web_view)) {
        stop_reporting(keeper);
        keeper.unresponsive.responded();
        return;
    }
    // The first report is made at once and the timer only repeats it. A timer already running is
    // kept, so there is one at a time.
    if (report_unresponsive(web_view, keeper) || keeper.report_timer != 0) return;
    // The destroy notify frees the ReportTick whichever way the source ends: by its own return
    // value or through stop_reporting.
    keeper.report_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(keeper.report_interval.count()), &on_report_tick,
        new ReportTick{web_view, &keeper}, [](gpointer tick) { delete static_cast<ReportTick*>(tick); });
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto& keeper = *static_cast<PageKeeper*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !keeper.boot_page_message) return;
    // Another page has finished loading, so the message is dropped and a later visit to the boot
    // page does not show it.
    if (shown_address(web_view) != keeper.boot_page_url) {
        keeper.boot_page_message.reset();
        return;
    }
    const std::string script =
        bootpage::page_function_call(bootpage::kShowErrorFunction, *keeper.boot_page_message);
    webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void keep_page_alive(WebKitWebView* web_view, std::string boot_page_url,
                     std::chrono::milliseconds report_interval) {
    auto* keeper = new PageKeeper{std::move(boot_page_url),
                                  report_interval,
                                  WebProcessEndings(),
                                  UnresponsiveReports(),
                                  0,
                                  std::nullopt};
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), keeper);
    g_signal_connect(web_view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed),
                     keeper);
    // Only this last closure carries the destroy notify, since the three handlers share one keeper
    // and it must be deleted once. The timer is stopped first because its tick points at both the
    // keeper and the web view.
    g_signal_connect_data(
        web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), keeper,
        [](gpointer data, GClosure*) {
            auto* keeper = static_cast<PageKeeper*>(data);
            stop_reporting(*keeper);
            delete keeper;
        },
        GConnectFlags{});
}

}  // namespace zeld::ui::gtk
