/*
 * Answers a page's permission requests from the policy, settles whether developer tools are on,
 * and picks a file path for a download. A request for several kinds looks up each kind by itself
 * and keeps the strictest answer. A download's name is first cut down to one plain file name, then
 * numbered before its extension until the path is no longer taken. Nothing is stored between
 * calls.
 */
#include "ui/web_view_policy.h"

#include <algorithm>
#include <array>

#include "core/messages.h"
#include "platform/environment.h"

namespace zeld::ui {
namespace {

using bootpage::PermissionPolicy;

// Compound extensions kept whole when a number goes before the extension.
constexpr std::array<std::string_view, 4> kCompoundExtensions = {".tar.gz", ".tar.bz2", ".tar.xz",
                                                                 ".tar.zst"};
constexpr std::string_view kFallbackDownloadName = "download";

// How strict an answer is: a request for several kinds takes the strictest.
int strictness(PermissionPolicy policy) {
    switch (policy) {
        case PermissionPolicy::Allow:
            return 0;
        case PermissionPolicy::Ask:
            return 1;
        case PermissionPolicy::Deny:
            return 2;
    }
    // Reached only by a value outside the enum, which ranks as a refusal.
    return 2;
}

// The result is a view into `name`, or empty, so `name` must outlive it.
std::string_view extension_of(std::string_view name) {
    for (const std::string_view compound : kCompoundExtensions) {
        // The name must be longer than the extension, so that a stem is left in front of it.
        if (name.size() > compound.size() && name.ends_with(compound))
            return name.substr(name.size() - compound.size());
    }
    const auto dot = name.rfind('.');
    // A name whose only dot is its first character counts as all stem.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

bool is_trimmed(char c) { return c == '.' || c == ' '; }

// A UTF-8 file name as a path (on Windows, not in the local code page).
std::filesystem::path utf8_path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

PermissionPolicy permission_policy(const bootpage::WebViewPolicy& policy, PermissionKind kind) {
    switch (kind) {
        case PermissionKind::Notifications:
            return policy.notifications;
        case PermissionKind::Clipboard:
            return policy.clipboard;
        case PermissionKind::Geolocation:
            return policy.geolocation;
        case PermissionKind::Camera:
            return policy.camera;
        case PermissionKind::Microphone:
            return policy.microphone;
        case PermissionKind::Other:
            return policy.other;
    }
    return policy.other;
}

PermissionPolicy permission_policy(const bootpage::WebViewPolicy& policy,
                                   std::span<const PermissionKind> kinds) {
    // Starts from the mildest answer, so Camera on Allow and Microphone on Ask gives Ask.
    PermissionPolicy strictest = PermissionPolicy::Allow;
    for (const PermissionKind kind : kinds) {
        const PermissionPolicy answer = permission_policy(policy, kind);
        if (strictness(answer) > strictness(strictest)) strictest = answer;
    }
    // With no kinds the loop never runs and would leave Allow, hence the fallback.
    return kinds.empty() ? policy.other : strictest;
}

std::string_view permission_purpose(PermissionKind kind) {
    switch (kind) {
        case PermissionKind::Notifications:
            return messages::kPermissionNotifications;
        case PermissionKind::Clipboard:
            return messages::kPermissionClipboard;
        case PermissionKind::Geolocation:
            return messages::kPermissionGeolocation;
        case PermissionKind::Camera:
            return messages::kPermissionCamera;
        case PermissionKind::Microphone:
            return messages::kPermissionMicrophone;
        case PermissionKind::Other:
            return messages::kPermissionOther;
    }
    return messages::kPermissionOther;
}

bool dev_tools_enabled(const bootpage::WebViewPolicy& policy, const std::optional<std::string>& variable) {
    return policy.dev_tools || (variable && *variable == kDevToolsOn);
}

bool dev_tools_enabled(const bootpage::WebViewPolicy& policy) {
    return dev_tools_enabled(policy, platform::environment_text(kDevToolsVariable));
}

std::string safe_download_name(std::string_view suggested) {
    // Both separators count on every system: "a\b/c.txt" comes down to "c.txt".
    const auto separator = suggested.find_last_of("/\\");
    if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);
    std::string name;
    for (const char c : suggested) {
        // The cast keeps the UTF-8 bytes from 0x80 up, which a signed char would make negative and
        // so drop.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
    }
    const auto first = std::find_if_not(name.begin(), name.end(), is_trimmed);
    // The reverse search gives the position just past the last character to keep. For a name of
    // only dots and spaces, `first` is the end and `last` the beginning, so the test below leaves
    // it empty.
    const auto last = std::find_if_not(name.rbegin(), name.rend(), is_trimmed).base();
    name = first < last ? std::string(first, last) : std::string();
    return name.empty() ? std::string(kFallbackDownloadName) : name;
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested,
                                         const std::function<bool(const std::filesystem::path&)>& taken) {
    const std::string name = safe_download_name(suggested);
    std::filesystem::path candidate = folder / utf8_path(name);
    const std::string_view extension = extension_of(name);
    const std::string stem = name.substr(0, name.size() - extension.size());
    // With "a.tar.gz" and "a (1).tar.gz" taken, the third test, on "a (2).tar.gz", ends the loop.
    for (unsigned number = 1; taken(candidate); ++number) {
        candidate = folder / utf8_path(stem + " (" + std::to_string(number) + ")" + std::string(extension));
    }
    return candidate;
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested) {
    return free_download_path(folder, suggested, [](const std::filesystem::path& path) {
        std::error_code ignored;
        // The status is that of a link itself, not its target, so a link whose target is gone
        // still counts as taken.
        return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
    });
}

}  // namespace zeld::ui
