#pragma once

// The tray menu: the same items, labels and ids on every platform's tray.

#include <string_view>

namespace zeld::core {

// One entry of the tray menu; a separator has no id.
struct TrayMenuItem {
    std::string_view id;
    std::string_view label;
};

// The ids of the tray menu's items, which the menu handler answers.
inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayHideId = "hide";
inline constexpr std::string_view kTrayLogsId = "logs";
inline constexpr std::string_view kTrayQuitId = "quit";

// TrayMenu, top to bottom. Every item is enabled and has no keyboard accelerator.
inline constexpr TrayMenuItem kTrayMenu[] = {
    {kTrayShowId, "Show"}, {kTrayHideId, "Hide"}, {"", ""}, {kTrayLogsId, "Open Log Directory"},
    {kTrayQuitId, "Quit"},
};

}  // namespace zeld::core
