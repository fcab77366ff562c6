#pragma once

// The seam between the portable shell (src/app) and a user-interface backend:
// the window with its web view, the tray icon, and the event loop that drives
// them. Each backend lives in a folder of its own (ui/gtk: GTK + WebKitGTK,
// ui/win32: Win32 + WebView2) and the build links exactly one of them; nothing
// here includes a toolkit header.

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bootpage/app_config.h"
#include "bootpage/contract/origin.h"

namespace zeld::ui {

// What the window does with an address it is asked to show as its own document.
enum class NavigationDecision {
    Allow,
    Deny,
    DenyAndOpenInBrowser,  // refused in the window, handed to the default browser
};

// How the window comes to a document: loaded (by the shell, a link, a form, a
// script, a reload) or by a step through its history (Back, Forward: the page's
// history.back(), a mouse's back button, a key, a swipe, the context menu).
enum class NavigationCause { Load, History };

// What the shell decides and does for the user interface. Every handler is
// called on the user-interface thread while the loop runs.
struct ShellHandlers {
    // The loop runs: the shell sets itself up (window, tray).
    std::function<void()> started;
    // This launch, or a later one that the backend's own single-instance
    // guard handed over to this one (see guards_single_instance), asks for the
    // window.
    std::function<void()> activated;
    // The loop has ended; requests still waiting for it have been answered.
    std::function<void()> ended;
    // The user interface cannot go on (e.g. no web view runtime): the shell
    // ends the process with `message` as its build failure.
    std::function<void(std::string_view message)> failed;
    // The navigation policy for the window's own documents (never frames).
    std::function<NavigationDecision(std::string_view url, NavigationCause cause)> navigation;
    // An address the window refused that goes to the default browser instead:
    // a navigation the policy answered DenyAndOpenInBrowser, or a new window
    // a page asked for (none is ever made).
    std::function<void(std::string_view url)> open_in_browser;
    // The page command of the boot page (and only the boot page): runs
    // `command`, or fails with the text the page's call fails with.
    std::function<std::expected<void, std::string>(std::string_view command)> page_command;
    // A tray menu item chosen, by its id in the tray menu table.
    std::function<void(std::string_view id)> tray_menu;
    // The user's session is ending (log-off, system shutdown) and the system
    // ends the process as soon as this returns: the shell shuts down first.
    std::function<void()> session_ending;
};

// Where a backend serves the embedded boot page, and the addresses under it
// (bootpage/contract/origin.h).
using bootpage::boot_page_address;
using bootpage::boot_page_url;
using bootpage::BootPageOrigin;

// What a launch found when it claimed the single instance.
enum class InstanceClaim {
    Primary,     // this launch is the one instance
    HandedOver,  // another launch runs and was asked to show its window
    Unguarded,   // the backend does not guard it (or cannot, here)
};

class UserInterface {
public:
    virtual ~UserInterface() = default;

    // Where this backend serves the embedded boot page; fixed for the process.
    virtual BootPageOrigin boot_page_origin() const = 0;

    // Before run, on the thread that becomes the user-interface thread: loads or
    // initialises no toolkit, so that the shell's boot may start before it does.

    // Fails when the user interface cannot start here at all (no display is
    // named), with the same text run would fail with: nothing else starts then.
    virtual std::expected<void, std::string> check_can_start() = 0;
    // Claims the single instance for `identity` where the backend guards it
    // itself: later launches then hand over to this one (ShellHandlers::activated,
    // once the loop runs), also while this one has not started its loop yet.
    // Otherwise the shell guards it with the platform's guard.
    virtual InstanceClaim claim_single_instance(const bootpage::Identity& identity) = 0;
    // True when the boot's launch of the sidecar should come before run loads
    // the toolkit: the loading holds up the start of every other thread of the
    // process meanwhile (a module opened by the dynamic loader), and here Node.js
    // is the longer path to the page.
    virtual bool launch_before_loading() const { return false; }

    // The event loop, on the thread that becomes the user-interface thread.

    // Opens the display and runs the loop until quit: `handlers.started` once it
    // runs. Returns the exit status, or fails with why there is no user
    // interface (no display, an invalid identity).
    virtual std::expected<int, std::string> run(const bootpage::Identity& identity,
                                                ShellHandlers handlers) = 0;

    // Work for the user-interface thread, from any thread.

    // True on the thread that runs the loop, while it runs.
    virtual bool is_ui_thread() const = 0;
    // Queues `work` for the loop and returns at once; false when the loop is
    // not running. What is still queued when the loop ends is dropped unrun.
    virtual bool post(std::move_only_function<void()> work) = 0;

    // Everything below: on the user-interface thread only.

    // Ends the loop.
    virtual void quit() = 0;
    // Runs `work` on this thread once the loop has nothing more pressing to do:
    // work posted meanwhile comes first. Dropped unrun when the loop ends before.
    virtual void when_idle(std::move_only_function<void()> work) { (void)post(std::move(work)); }
    // The tray icon and its menu (the tray menu table); a left click shows the
    // window, a chosen item goes to ShellHandlers::tray_menu.
    virtual std::expected<void, std::string> create_tray() = 0;
    // The one window, from its configuration entry, on the embedded boot page
    // (served with its content security policy), with the navigation and
    // new-window decisions and the page command attached before it loads
    // anything. Closing it hides it (minimises it where no tray icon can bring it
    // back). Shown and focused when the entry says so.
    virtual std::expected<void, std::string> create_main_window(const bootpage::WindowEntry& entry) = 0;
    virtual bool has_main_window() const = 0;
    virtual void show_window() = 0;
    virtual void hide_window() = 0;
    // Out of the minimised state (a maximised window stays maximised).
    virtual void restore_window() = 0;
    // To the front, with the keyboard focus.
    virtual void focus_window() = 0;
    // The web view's current address.
    virtual std::string current_url() = 0;
    // Starts loading `url`; returns before it loads.
    virtual void navigate(const std::string& url) = 0;
    // Runs `script` in the current page; no result.
    virtual void evaluate_script(const std::string& script) = 0;
};

// The backend this build links.
std::unique_ptr<UserInterface> make_user_interface();

// Before the process ends on a fatal failure, from any thread: takes off the
// desktop what would outlive the process or sit empty behind the failure's
// message box (Windows: the tray icon and the main window, which stays hidden).
// Allocates nothing; more calls do nothing.
void withdraw_from_desktop_at_fatal_end() noexcept;

// A request that the loop did not take: it had ended (or not yet started).
struct UiThreadGone {};

// Runs `work` on the user-interface thread and waits for its result. On that
// thread itself it runs at once.
template <class Work>
auto run_on_ui_thread(UserInterface& ui, Work work)
    -> std::expected<std::invoke_result_t<Work&>, UiThreadGone> {
    using Result = std::invoke_result_t<Work&>;
    if (ui.is_ui_thread()) {
        if constexpr (std::is_void_v<Result>) {
            work();
            return {};
        } else {
            return work();
        }
    }
    std::promise<Result> promise;
    auto answer = promise.get_future();
    const bool posted = ui.post([&work, promise = std::move(promise)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
            promise.set_value();
        } else {
            promise.set_value(work());
        }
    });
    if (!posted) return std::unexpected(UiThreadGone{});
    try {
        if constexpr (std::is_void_v<Result>) {
            answer.get();
            return {};
        } else {
            return answer.get();
        }
    } catch (const std::future_error&) {  // dropped unrun when the loop ended
        return std::unexpected(UiThreadGone{});
    }
}

}  // namespace zeld::ui
