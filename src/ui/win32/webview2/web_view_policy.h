#pragma once

// The application file's web-view policy on a WebView2 web view: its Settings
// (DevTools, the browser's keys, swipe navigation, the status bar), its
// downloads, its permission requests and its context menu.

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "bootpage/app_config.h"

namespace zeld::ui::win32 {

// The path the user chose, or nothing when they cancelled.
using SavePathAnswer = std::function<void(std::optional<std::filesystem::path> chosen)>;
// Asks where to save, starting from `suggested` (the runtime's folder and the
// page's name); answers later, on the user-interface thread, exactly once.
using SaveDialog =
    std::function<void(HWND owner, const std::filesystem::path& suggested, SavePathAnswer answer)>;

// The common item dialog's Save As, which asks before it overwrites a file.
SaveDialog platform_save_dialog();

// Applies `policy` to `web_view` (before it loads anything), with DevTools as
// `dev_tools` says (ui/web_view_policy.h):
//  - Settings: DevTools; the browser's accelerator keys (Back, Forward, Reload,
//    Print, Find, zoom keys, ...), swipe navigation and the status bar only with
//    the browser's extras; the default context menu stays;
//  - downloads: asked where with `save_dialog`, or saved into the runtime's
//    Downloads folder under a name nothing has yet (the runtime's own download
//    flyout says where); a dialog's cancel cancels the download;
//  - permission requests: allowed or denied per kind, or left to the runtime's
//    own prompt (ask);
//  - the context menu: without its navigation and browser items (Back, Forward,
//    Reload, Save as, Print, Share, ...) unless the policy keeps the browser's
//    extras, and without Inspect unless DevTools are on.
void apply_web_view_policy(ICoreWebView2* web_view, HWND window, const bootpage::WebViewPolicy& policy,
                           bool dev_tools, SaveDialog save_dialog = platform_save_dialog());

}  // namespace zeld::ui::win32
