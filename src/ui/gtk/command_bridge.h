#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zeld::ui::gtk {

// Runs one page command by name; fails with the text the page's call fails with.
using PageCommandRunner = std::function<std::expected<void, std::string>(std::string_view command)>;

// Gives pages served from zeld:// (and only those) the command bridge
// `window.__ZEL_COMMANDS__.invoke(name)`, a promise that resolves once the shell
// has run the command, or rejects with its error text.
//
// The message handler lives in an isolated script world that only zeld:// pages
// get a script in; pages of any other origin (the sidecar's included) see no
// handler at all. Commands that still arrive while `web_view` shows another
// origin are refused.
void install_command_bridge(WebKitUserContentManager* content, WebKitWebView* web_view,
                            PageCommandRunner runner);

}  // namespace zeld::ui::gtk
