/*
 * Makes web view creation fail at once with a fixed message, ignoring its arguments.
 */
#include "ui/win32/web_view.h"

#include "core/messages.h"

namespace zeld::ui::win32 {

std::expected<std::unique_ptr<WebView>, std::string> create_web_view(HWND, WebViewSettings, WebViewHandlers) {
    return std::unexpected(std::string(messages::kNoWebView));
}

}  // namespace zeld::ui::win32
