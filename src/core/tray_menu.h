#pragma once

// The tray menu: the same items, labels and ids on every platform's tray.

#include <string_view>

namespace zeld::core {

// One entry of the tray menu; a separator has no id.
struct TrayMenuItem {
    std::string_view id;
    std::string_view label;
};

// TrayMenu, top to bottom. Every item is enabled and has no keyboard accelerator.
inline constexpr TrayMenuItem kTrayMenu[] = {
    {"show", "Show"}, {"hide", "Hide"}, {"", ""}, {"logs", "Open Log Directory"}, {"quit", "Quit"},
};

}  // namespace zeld::core
