#pragma once

// The web view inside the main window. With the WebView2 SDK the build links the
// WebView2 host (webview2/web_view.cpp); without it the stand-in
// (no_webview/web_view.cpp), whose creation fails with a clear text. Nothing
// here includes an SDK header.

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/user_interface.h"

namespace zeld::ui::win32 {

struct WebViewSettings {
    std::string start_url;                   // the boot page: loaded first, and gone back to
    BootPageOrigin boot_page;                // served from the embedded assets
    std::filesystem::path user_data_folder;  // the browser's profile
};

// Called on the user-interface thread.
struct WebViewHandlers {
    std::function<NavigationDecision(std::string_view url, NavigationCause cause)> navigation;
    // A refused address for the default browser (see ShellHandlers).
    std::function<void(std::string_view url)> open_in_browser;
    std::function<std::expected<void, std::string>(std::string_view command)> page_command;
    // The web view could not be made (no runtime, for one); the cause.
    std::function<void(std::string message)> failed;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Fits the web view to its window's client area.
    virtual void fit_to_window() = 0;
    // The address shown, or the one asked for last while it loads (also while
    // the web view is being made).
    virtual std::string current_url() = 0;
    // Loads `url`; while the web view is being made, the last address asked for
    // is the one it loads first. Scripts waiting for an earlier page are dropped
    // with it.
    virtual void navigate(const std::string& url) = 0;
    // Gives the page the keyboard focus (the window itself has it while the web
    // view is being made).
    virtual void focus() = 0;
    // Runs `script` in the page; while the web view is being made or the
    // address asked for last is loading, the script waits for that page, in order.
    virtual void evaluate_script(const std::string& script) = 0;
    // The window moved on the screen: what the page opens outside it (menus,
    // pickers) opens at the new place.
    virtual void window_moved() = 0;
    // The window was hidden or minimised (false), or shown or restored (true):
    // a page not seen is throttled and gives memory back.
    virtual void set_visible(bool visible) = 0;
};

// Starts making the web view in `window`; it is finished later by the message
// loop, and `handlers.failed` reports a failure from then on. Fails at once when
// this build or this machine has no way to make one.
std::expected<std::unique_ptr<WebView>, std::string> create_web_view(HWND window, WebViewSettings settings,
                                                                     WebViewHandlers handlers);

}  // namespace zeld::ui::win32
