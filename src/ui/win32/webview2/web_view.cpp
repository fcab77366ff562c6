// The WebView2 host of the main window. The environment and its controller are
// made asynchronously on the user-interface thread; until they exist the last
// address asked for waits, and so do scripts, which run in order once that
// address has loaded (as do scripts asked for while an address loads). When the
// page's process ends, or keeps not responding, the address shown last loads
// again; when that keeps happening, the boot page comes back with a plain
// message (page_recovery.h, the rule of every backend). When the browser
// process ends, every object of the web view is closed: they are made again
// from the loop, from a new environment, a few times if need be (recovery.h).

#include "ui/win32/web_view.h"

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "bootpage/app_config.h"
#include "bootpage/contract/page_functions.h"
#include "core/messages.h"
#include "platform/windows_support_win.h"
#include "ui/page_recovery.h"
#include "ui/web_view_policy.h"
#include "ui/win32/webview2/boot_page_resources.h"
#include "ui/win32/webview2/com.h"
#include "ui/win32/webview2/command_bridge.h"
#include "ui/win32/webview2/handlers.h"
#include "ui/win32/webview2/loader.h"
#include "ui/win32/webview2/recovery.h"
#include "ui/win32/webview2/web_view_policy.h"

namespace zeld::ui::win32 {
namespace {

using platform::win::to_wide;

// Scripts waiting for a page: the oldest go first beyond this many (the shell
// repeats its calls while it waits, so only the last ones matter).
constexpr std::size_t kMaxWaitingScripts = 64;

// A runtime too old to tell the kind of a navigation has every one count as a load.
NavigationCause navigation_cause(ICoreWebView2NavigationStartingEventArgs* args) {
    const auto kind_args =
        query<ICoreWebView2NavigationStartingEventArgs3>(args, IID_ICoreWebView2NavigationStartingEventArgs3);
    COREWEBVIEW2_NAVIGATION_KIND kind{};
    if (!kind_args || FAILED(kind_args->get_NavigationKind(&kind))) {
        return NavigationCause::Load;
    }
    return kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD ? NavigationCause::History
                                                                : NavigationCause::Load;
}

class WebView2Host final : public WebView {
public:
    WebView2Host(HWND window, WebViewSettings settings, WebViewHandlers handlers, WebView2Loader loader)
        : window_(window),
          settings_(std::move(settings)),
          handlers_(std::move(handlers)),
          loader_(std::move(loader)),
          origin_(bootpage::origin_url(settings_.boot_page)),
          loading_url_(settings_.start_url) {}

    ~WebView2Host() override {
        *alive_ = false;
        release_web_view();
    }

    void start() {
        if (!visible_) visible_ = ::IsWindowVisible(window_) && !::IsIconic(window_);
        auto completed =
            EnvironmentCompleted::make([this, alive = std::weak_ptr<bool>(alive_)](
                                           HRESULT result, ICoreWebView2Environment* environment) {
                if (is_alive(alive)) on_environment(result, environment);
                return S_OK;
            });
        const HRESULT result = loader_.create_environment()(nullptr, settings_.user_data_folder.c_str(),
                                                            nullptr, completed.get());
        if (FAILED(result)) creation_failed(result);
    }

    // A minimised window keeps the page's last size (its client area is empty).
    void fit_to_window() override {
        if (!controller_ || ::IsIconic(window_)) return;
        RECT bounds{};
        ::GetClientRect(window_, &bounds);
        controller_->put_Bounds(bounds);
    }

    std::string current_url() override {
        if (loading_url_) return *loading_url_;
        LPWSTR source = nullptr;
        if (!web_view_ || FAILED(web_view_->get_Source(&source))) return shown_url();
        return take_string(source);
    }

    void navigate(const std::string& url) override {
        waiting_scripts_.clear();  // they were for a page that will not be shown
        loading_url_ = url;
        if (web_view_) start_loading(url);
    }

    void focus() override {
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

    void evaluate_script(const std::string& script) override {
        if (web_view_ && !loading_url_) return run_script(script);
        if (waiting_scripts_.size() == kMaxWaitingScripts) waiting_scripts_.pop_front();
        waiting_scripts_.push_back(script);
    }

    void window_moved() override {
        if (controller_) controller_->NotifyParentWindowPositionChanged();
    }

    void set_visible(bool visible) override {
        visible_ = visible;
        if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
    }

private:
    static bool is_alive(const std::weak_ptr<bool>& alive) {
        const auto flag = alive.lock();
        return flag && *flag;
    }

    void run_script(const std::string& script) {
        auto ran = ScriptRan::make([](HRESULT, LPCWSTR) { return S_OK; });
        web_view_->ExecuteScript(to_wide(script).c_str(), ran.get());
    }

    // The navigation the host starts is the next one the web view reports.
    void start_loading(const std::string& url) {
        awaited_navigation_.reset();
        awaiting_start_ = true;
        if (FAILED(web_view_->Navigate(to_wide(url).c_str()))) page_arrived();
    }

    // The address the window showed last: the document committed last (a
    // closed web view has no Source, an error page is not worth loading again).
    std::string shown_url() const { return committed_url_.empty() ? settings_.start_url : committed_url_; }

    // The address asked for last has loaded (or failed to): the scripts that
    // waited for it run.
    void page_arrived() {
        loading_url_.reset();
        awaiting_start_ = false;
        awaited_navigation_.reset();
        for (auto waiting = std::exchange(waiting_scripts_, {}); const std::string& script : waiting)
            run_script(script);
    }

    void on_navigation_started(ICoreWebView2NavigationStartingEventArgs* args) {
        UINT64 id = 0;
        if (!awaiting_start_ || FAILED(args->get_NavigationId(&id))) return;
        awaiting_start_ = false;
        awaited_navigation_ = id;
    }

    void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
        note_committed(args);
        UINT64 id = 0;
        if (awaited_navigation_ && SUCCEEDED(args->get_NavigationId(&id)) && id == *awaited_navigation_)
            page_arrived();
    }

    // A document that loaded is the address shown from now on (also one the
    // page or the history went to).
    void note_committed(ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = FALSE;
        LPWSTR source = nullptr;
        if (FAILED(args->get_IsSuccess(&success)) || !success) return;
        unresponsive_.responded();
        if (web_view_ && SUCCEEDED(web_view_->get_Source(&source))) committed_url_ = take_string(source);
    }

    // The page's own process ended (a crash, the memory limit, a kill): an
    // error page shows until the page loads again. A page that keeps not
    // responding is loaded again as well. The runtime restarts its other
    // processes (GPU, utilities, a frame's) itself.
    void on_process_failed(std::uint64_t generation, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) return;
        switch (kind) {
            case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                return on_browser_process_gone(generation);
            case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
                messages::print_diagnostic(messages::with_prefix(messages::kWebProcessEndedPrefix, "exited"));
                return load_shown_page_again(messages::kWebProcessEndedRepeatedly);
            case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                if (!unresponsive_.record(UnresponsiveReports::Clock::now())) return;
                messages::print_diagnostic(
                    messages::with_prefix(messages::kPageUnresponsivePrefix, "loaded again"));
                return load_shown_page_again(messages::kPageUnresponsiveRepeatedly);
            default:
                return;
        }
    }

    // The address shown last, or the boot page with `message` when pages keep
    // ending (WebProcessEndings); while the web view is made again, they wait.
    void load_shown_page_again(std::string_view message) {
        std::string address = shown_url();
        std::optional<std::string> call;
        if (process_endings_.record(WebProcessEndings::Clock::now()) == PageRecovery::BackToBootPage) {
            address = settings_.start_url;
            call = bootpage::page_function_call(bootpage::kShowErrorFunction, message);
        }
        navigate(address);
        if (call) evaluate_script(*call);
    }

    // The browser process of the web view made `generation`-th ended: its
    // ProcessFailed or its environment's BrowserProcessExited, whichever came
    // first (the other is ignored). Its objects are closed; new ones are made
    // from the loop, after the runtime's event has returned.
    void on_browser_process_gone(std::uint64_t generation) {
        if (generation != generation_ || attempts_.underway()) return;
        messages::print_diagnostic(
            messages::with_prefix(messages::kWebProcessEndedPrefix, "its browser process exited"));
        const Com<ICoreWebView2Controller> closed = std::exchange(controller_, {});
        release_web_view();
        attempts_.begin();
        load_shown_page_again(messages::kWebProcessEndedRepeatedly);
        run_from_loop(std::chrono::milliseconds(0), [this, closed, alive = std::weak_ptr<bool>(alive_)] {
            if (closed) closed->Close();
            if (is_alive(alive)) start();
        });
    }

    // Lets the web view's objects go (closing the controller); the address
    // asked for then waits for new ones.
    void release_web_view() {
        ++generation_;
        if (controller_) controller_->Close();
        if (environment_ && exit_watch_) {
            if (const auto environment =
                    query<ICoreWebView2Environment5>(environment_.get(), IID_ICoreWebView2Environment5))
                environment->remove_BrowserProcessExited(*exit_watch_);
        }
        exit_watch_.reset();
        web_view_.reset();
        controller_.reset();
        environment_.reset();
        awaiting_start_ = false;
        awaited_navigation_.reset();
    }

    // A step of making the web view failed: while it is made again after its
    // browser process ended, another attempt follows (from a new environment)
    // if the runtime asks for one; otherwise the failure is reported.
    void creation_failed(HRESULT result) {
        const auto delay = attempts_.next_after(result);
        if (!delay) return fail(result);
        release_web_view();
        run_from_loop(*delay, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (is_alive(alive)) start();
        });
    }

    // Reported once, however many steps fail.
    void fail(HRESULT result) {
        if (failed_) return;
        failed_ = true;
        if (handlers_.failed) handlers_.failed(creation_failure(result, settings_.user_data_folder));
    }

    // BrowserProcessExited, raised once the profile is released: a failed
    // browser process's exit may come first.
    void watch_browser_process(ICoreWebView2Environment* environment) {
        const auto watched = query<ICoreWebView2Environment5>(environment, IID_ICoreWebView2Environment5);
        if (!watched) return;
        EventRegistrationToken token{};
        const auto handler = BrowserProcessExited::make(
            [this, generation = generation_](ICoreWebView2Environment*,
                                             ICoreWebView2BrowserProcessExitedEventArgs* args) {
                COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
                if (SUCCEEDED(args->get_BrowserProcessExitKind(&kind)) &&
                    kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED)
                    on_browser_process_gone(generation);
                return S_OK;
            });
        if (SUCCEEDED(watched->add_BrowserProcessExited(handler.get(), &token))) exit_watch_ = token;
    }

    void on_environment(HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || !environment) return creation_failed(FAILED(result) ? result : E_FAIL);
        environment_ = Com<ICoreWebView2Environment>::share(environment);
        watch_browser_process(environment);
        auto completed = ControllerCompleted::make(
            [this, alive = std::weak_ptr<bool>(alive_)](HRESULT done, ICoreWebView2Controller* controller) {
                if (is_alive(alive)) on_controller(done, controller);
                return S_OK;
            });
        const HRESULT started = environment_->CreateCoreWebView2Controller(window_, completed.get());
        if (FAILED(started)) creation_failed(started);
    }

    void on_controller(HRESULT result, ICoreWebView2Controller* controller) {
        if (FAILED(result) || !controller) return creation_failed(FAILED(result) ? result : E_FAIL);
        controller_ = Com<ICoreWebView2Controller>::share(controller);
        Com<ICoreWebView2> web_view;
        if (const HRESULT got = controller_->get_CoreWebView2(web_view.put()); FAILED(got))
            return creation_failed(got);
        attempts_.succeeded();
        allow_dropped_files();
        controller_->put_IsVisible(*visible_ ? TRUE : FALSE);
        attach_handlers(web_view.get());
        apply_web_view_policy(web_view.get(), window_, bootpage::app_config().web_view,
                              dev_tools_enabled(bootpage::app_config().web_view));
        web_view_ = std::move(web_view);
        fit_to_window();
        start_loading(loading_url_.value_or(settings_.start_url));
    }

    // Files dragged onto the page reach its drop areas; one dropped elsewhere
    // navigates to its file:// address, which the navigation policy refuses.
    void allow_dropped_files() {
        if (const auto controller =
                query<ICoreWebView2Controller4>(controller_.get(), IID_ICoreWebView2Controller4))
            controller->put_AllowExternalDrop(TRUE);
    }

    // Everything is in place before the first address loads.
    void attach_handlers(ICoreWebView2* web_view) {
        install_command_bridge(web_view, settings_.boot_page, handlers_.page_command);
        EventRegistrationToken token{};
        web_view->add_NavigationStarting(
            NavigationStarting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                on_navigation_started(args);
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
                const std::string url = take_string(uri);
                const NavigationDecision decision = handlers_.navigation(url, navigation_cause(args));
                if (decision == NavigationDecision::Allow) return S_OK;
                args->put_Cancel(TRUE);
                if (decision == NavigationDecision::DenyAndOpenInBrowser) handlers_.open_in_browser(url);
                return S_OK;
            }).get(),
            &token);
        web_view->add_ProcessFailed(
            ProcessFailed::make([this, generation = generation_](ICoreWebView2*,
                                                                 ICoreWebView2ProcessFailedEventArgs* args) {
                on_process_failed(generation, args);
                return S_OK;
            }).get(),
            &token);
        // A cancelled navigation completes too (not successfully).
        web_view->add_NavigationCompleted(
            NavigationCompleted::make([this](ICoreWebView2*,
                                             ICoreWebView2NavigationCompletedEventArgs* args) {
                on_navigation_completed(args);
                return S_OK;
            }).get(),
            &token);
        web_view->add_NewWindowRequested(
            NewWindowRequested::make([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);  // never a second window
                LPWSTR uri = nullptr;
                if (SUCCEEDED(args->get_Uri(&uri))) handlers_.open_in_browser(take_string(uri));
                return S_OK;
            }).get(),
            &token);
        serve_boot_page(web_view, origin_, [this] { return environment_.get(); });
    }

    HWND window_;
    WebViewSettings settings_;
    WebViewHandlers handlers_;
    WebView2Loader loader_;
    std::string origin_;
    // The address asked for last until its navigation completes, and the scripts
    // waiting for it.
    std::optional<std::string> loading_url_;
    std::deque<std::string> waiting_scripts_;
    bool awaiting_start_ = false;
    std::optional<UINT64> awaited_navigation_;
    // The address of the document committed last.
    std::string committed_url_;
    WebProcessEndings process_endings_;
    UnresponsiveReports unresponsive_;
    // Counts the web views made: events of an earlier one are ignored.
    std::uint64_t generation_ = 0;
    RecreationAttempts attempts_;
    std::optional<EventRegistrationToken> exit_watch_;
    // Whether the window shows the page (not hidden, not minimised); known once made.
    std::optional<bool> visible_;
    bool failed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> web_view_;
};

}  // namespace

std::expected<std::unique_ptr<WebView>, std::string> create_web_view(HWND window, WebViewSettings settings,
                                                                     WebViewHandlers handlers) {
    auto loader = WebView2Loader::load(program_folder());
    if (!loader) return std::unexpected(loader.error());
    auto host =
        std::make_unique<WebView2Host>(window, std::move(settings), std::move(handlers), *std::move(loader));
    host->start();
    return host;
}

}  // namespace zeld::ui::win32
