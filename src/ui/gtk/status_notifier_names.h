#pragma once

// The tray on the session bus: the item a StatusNotifierWatcher shows, its menu,
// and the watcher it registers with.

#include <string_view>

namespace zeld::ui::gtk {

inline constexpr std::string_view kStatusNotifierItemNamePrefix = "org.kde.StatusNotifierItem-";
inline constexpr std::string_view kStatusNotifierItemInterface = "org.kde.StatusNotifierItem";
inline constexpr std::string_view kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kTrayMenuInterface = "com.canonical.dbusmenu";
inline constexpr std::string_view kTrayMenuPath = "/MenuBar";
inline constexpr std::string_view kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kStatusNotifierWatcherPath = "/StatusNotifierWatcher";
inline constexpr std::string_view kStatusNotifierWatcherInterface = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kPropertiesInterface = "org.freedesktop.DBus.Properties";

}  // namespace zeld::ui::gtk
