#pragma once

// The page command bridge in WebView2 (bootpage/contract/command_protocol.h):
// requests and answers travel as the web view's own messages.

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ui/user_interface.h"

namespace zeld::ui::win32 {

// Runs one page command by name; fails with the text the page's call fails with.
using PageCommandRunner = std::function<std::expected<void, std::string>(std::string_view command)>;

// The bridge's page-side script for `origin`: defined on the boot page's origin
// only.
std::string command_bridge_script(const BootPageOrigin& origin);

// Gives pages of `origin` (and only those) `window.__ZEL_COMMANDS__.invoke(name)`.
// A message from any other page is refused, as the sender's address says: the
// bridge's script is not the only way to post one. Before the first address loads.
void install_command_bridge(ICoreWebView2* web_view, const BootPageOrigin& origin, PageCommandRunner runner);

}  // namespace zeld::ui::win32
