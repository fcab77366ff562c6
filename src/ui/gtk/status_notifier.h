#pragma once

// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported as com.canonical.dbusmenu: what KDE Plasma, GNOME with the
// AppIndicator extension and Wayland desktops show instead of an XEmbed icon.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeld::ui::gtk {

// 8-bit RGB or RGBA pixels (not premultiplied), rows `rowstride` bytes apart.
struct PixelRows {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    int channels = 0;  // 3 (RGB) or 4 (RGBA)
    std::span<const std::uint8_t> pixels;
};

// The pixels as ARGB32 in network byte order (A, R, G, B for each pixel, rows
// packed); opaque where there is no alpha. Empty when the rows do not fit.
std::vector<std::uint8_t> argb32_network_order(const PixelRows& rows);

// The icon as IconPixmap has it: a(iiay), one entry of the pixbuf's size.
GVariant* icon_pixmap(GdkPixbuf* icon);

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

struct StatusNotifierHandlers {
    std::function<void()> activate;                     // a click on the item
    std::function<void(std::string_view id)> menu;      // a kTrayMenu id chosen
    std::function<void(bool registered)> registration;  // a watcher shows the item, or no more
};

class StatusNotifier;

// Exports the item and its menu on `bus`, owns the item's bus name and registers
// with every StatusNotifierWatcher that appears, now or later. Everything runs on
// the calling thread's main context. Lives as long as the application.
StatusNotifier* start_status_notifier(GDBusConnection* bus, GdkPixbuf* icon, std::string_view id,
                                      StatusNotifierHandlers handlers);

// True while a watcher has the item registered.
bool is_status_notifier_registered(const StatusNotifier* item);

}  // namespace zeld::ui::gtk
