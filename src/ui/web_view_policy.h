#pragma once

// What both backends make of the application file's web-view policy
// (bootpage::WebViewPolicy): the answer to each kind of permission a page asks
// for, whether DevTools are on, and where a download may be saved without
// overwriting anything.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bootpage/app_config.h"

namespace zeld::ui {

// The environment variable with which an app's author turns on the web inspector
// (GTK) or DevTools (WebView2) of a build whose application file leaves them off:
// ZEL_DEVTOOLS=1. Any other value leaves the application file's choice.
inline constexpr std::string_view kDevToolsVariable = "ZEL_DEVTOOLS";
inline constexpr std::string_view kDevToolsOn = "1";

// The kinds of permission the policy answers; each backend maps its own onto them.
enum class PermissionKind { Notifications, Clipboard, Geolocation, Camera, Microphone, Other };

bootpage::PermissionPolicy permission_policy(const bootpage::WebViewPolicy& policy, PermissionKind kind);
// A request for several kinds at once (camera and microphone): denied when one
// of them is, asked when one of them asks, allowed only when all are. No kind
// at all counts as "other".
bootpage::PermissionPolicy permission_policy(const bootpage::WebViewPolicy& policy,
                                             std::span<const PermissionKind> kinds);

// What the user is asked ("show notifications"), for the ask dialog.
std::string_view permission_purpose(PermissionKind kind);

// On when the application file or `variable` (the value of kDevToolsVariable)
// asks for it.
bool dev_tools_enabled(const bootpage::WebViewPolicy& policy, const std::optional<std::string>& variable);
// The same with this process's environment.
bool dev_tools_enabled(const bootpage::WebViewPolicy& policy);

// A page's suggested file name as one plain file name: its last path component,
// without control characters and leading or trailing dots and spaces; "download"
// when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The first of "name.ext", "name (1).ext", "name (2).ext", ... in `folder` that
// `taken` does not report (a double extension such as ".tar.gz" stays whole).
std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested,
                                         const std::function<bool(const std::filesystem::path&)>& taken);
// The same, a name being taken when anything (a file, a folder, a link) has it.
std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace zeld::ui
