#pragma once

// The tray menu (core/tray_menu.h) exported as com.canonical.dbusmenu: the menu
// a StatusNotifierItem names, which the panel shows and reports clicks on.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeld::ui::gtk {

// The menu item ids on the bus: 0 is the root, the entries of kTrayMenu follow
// from 1 in their order.
inline constexpr std::int32_t kTrayMenuRootId = 0;

// The kTrayMenu id of a menu item id on the bus; none for the root, the
// separator and unknown ids.
std::optional<std::string_view> tray_menu_id(std::int32_t item);

// GetLayout's answer, (u(ia{sv}av)): the item `parent` with its children down
// to `depth` levels (-1: all), each with the properties named in `properties`
// (all when empty). Null when there is no item `parent`.
GVariant* tray_menu_layout(std::int32_t parent, std::int32_t depth,
                           const std::vector<std::string>& properties);

// GetGroupProperties' answer, (a(ia{sv})): each item of `ids` that exists, with
// the properties named in `properties` (all when empty); every item, the root
// first, when `ids` is empty.
GVariant* tray_menu_group_properties(const std::vector<std::int32_t>& ids,
                                     const std::vector<std::string>& properties);

// A kTrayMenu id clicked, with the X11 time of the click (0 when the host gives
// none). Called after the click's reply has gone out.
using TrayMenuClicked = std::function<void(std::string_view id, std::uint32_t time)>;

// Exports the menu on `bus` at kTrayMenuPath, for as long as the connection
// lives; runs on the calling thread's main context.
void export_tray_menu(GDBusConnection* bus, TrayMenuClicked clicked);

}  // namespace zeld::ui::gtk
