#pragma once

// The embedded boot page in WebView2: every request under the boot page's origin
// is answered from the embedded assets, with each asset's content security
// policy, and never reaches the network.

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zeld::ui::win32 {

// The path of `url` under `origin` ("https://zeld.localhost"), "/index.html",
// without query or fragment; none when `url` is not under it.
std::optional<std::string> path_under(std::string_view url, const std::string& origin);

// Answers the requests of `web_view` under `origin`; anything there that is not
// an asset is not found. The responses are made by the environment of the
// moment (none while the web view is made again). Before the first address loads.
void serve_boot_page(ICoreWebView2* web_view, const std::string& origin,
                     std::function<ICoreWebView2Environment*()> environment);

}  // namespace zeld::ui::win32
