#pragma once

// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported as com.canonical.dbusmenu (dbusmenu.h) and its icon as pixmaps
// (status_notifier_pixmaps.h): what KDE Plasma, GNOME with the AppIndicator
// extension and Wayland desktops show instead of an XEmbed icon.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/gtk/dbusmenu.h"
#include "ui/gtk/status_notifier_pixmaps.h"

namespace zeld::ui::gtk {

// What the item shows of itself.
struct StatusNotifierLook {
    std::string id;               // the application identifier
    std::string accessible_name;  // what screen readers say for the icon: the product name
    std::string icon_name;        // empty: hosts draw the pixmaps
    std::string icon_theme_path;  // a folder that holds `icon_name`; empty: the desktop's theme
    std::vector<GdkPixbuf*> pixmaps;
};

// A click or a menu choice as the host reports it: the X11 time of the user's
// action (0 when the host gives none) and the Wayland activation token the host
// provided for it (empty when none).
struct TrayActivation {
    std::uint32_t time = 0;
    std::string token;
};

struct StatusNotifierHandlers {
    std::function<void(const TrayActivation&)> activate;                   // a click on the item
    std::function<void(std::string_view id, const TrayActivation&)> menu;  // a kTrayMenu id chosen
    std::function<void(bool shown)> shown;  // a panel shows the item, or no more
};

// Whether `entry`, an item as a watcher names it (RegisteredStatusNotifierItems,
// StatusNotifierItemRegistered, StatusNotifierItemUnregistered), is the item of
// the bus name `bus_name` on the connection `unique_name`. Watchers name an item
// by what it registered or by a bus name and its object path, with a slash or
// "@" between them.
bool names_status_notifier_item(std::string_view entry, std::string_view bus_name,
                                std::string_view unique_name);

// How long the item waits before it registers again when the watcher dropped or
// refused it `drops` times in a row before (0: the first time): a second, twice
// as long each time after, at most a minute.
std::chrono::milliseconds status_notifier_retry_delay(unsigned drops);

class StatusNotifier;

// Exports the item and its menu on `bus`, owns the item's bus name and registers
// with every StatusNotifierWatcher that appears, now or later. The item counts as
// shown while a watcher has it registered and reports a host that draws it
// (IsStatusNotifierHostRegistered, followed through StatusNotifierHostRegistered
// and StatusNotifierHostUnregistered). A watcher that drops the item while it
// stays on the bus (StatusNotifierItemUnregistered, or a change of
// RegisteredStatusNotifierItems that no longer names it) or refuses it is asked
// again after status_notifier_retry_delay; until it has the item again, the item
// counts as not shown. Everything runs on the calling thread's main context.
// Lives as long as the application.
StatusNotifier* start_status_notifier(GDBusConnection* bus, StatusNotifierLook look,
                                      StatusNotifierHandlers handlers);

// True while a panel shows the item.
bool is_status_notifier_shown(const StatusNotifier* item);

}  // namespace zeld::ui::gtk
