#pragma once

// Where a user-interface backend serves the embedded boot page, and the address
// a window opens on.

#include <string>
#include <string_view>

#include "bootpage/app_config.h"

namespace zeld::bootpage {

// A scheme of the backend's own ("zeld://localhost/") or an internal host name
// on https.
struct BootPageOrigin {
    std::string_view scheme;
    std::string_view host;
};

// "{scheme}://{host}", as a page's location reports its origin.
inline std::string origin_url(const BootPageOrigin& origin) {
    std::string url(origin.scheme);
    url += "://";
    url += origin.host;
    return url;
}

// The address of `relative` (a configuration address such as "index.html")
// under `origin`.
inline std::string boot_page_url(const BootPageOrigin& origin, std::string_view relative) {
    while (relative.starts_with('/')) relative.remove_prefix(1);
    std::string url = origin_url(origin);
    url += '/';
    url += relative;
    return url;
}

// The address the window of `entry` opens on, and goes back to: its boot page,
// served from `origin`.
inline std::string boot_page_address(const BootPageOrigin& origin, const WindowEntry& entry) {
    return boot_page_url(origin, entry.url);
}

}  // namespace zeld::bootpage
