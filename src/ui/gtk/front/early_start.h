#pragma once

// What the GTK backend does before its toolkit is loaded (the program opens the
// backend's module only once the boot has started): it tells whether a display
// is named at all, claims the single instance on the session bus, and names
// where the boot page is served. Nothing here needs GTK or WebKit.

#include <gio/gio.h>

#include <expected>
#include <string>
#include <string_view>

#include "bootpage/app_config.h"
#include "ui/user_interface.h"

namespace zeld::ui::gtk {

inline constexpr std::string_view kBootPageScheme = "zeld";
inline constexpr std::string_view kBootPageHost = "localhost";
inline constexpr BootPageOrigin kBootPageOrigin{kBootPageScheme, kBootPageHost};

// The session bus connection a claim was made on, kept open for the
// GtkApplication to register on later (it then already owns the name).
struct BusHold {
    GDBusConnection* bus = nullptr;  // owned: one reference
    bool guards_instance = false;    // the claim made this launch the primary
};

// The renderer the web view draws with and the launch's startup id, both
// settled in the environment: call before any thread starts.
void prepare_environment();

// GDK opens the display the environment names (a Wayland compositor's or an X
// server's), or the compositor's socket of the default name; with none of them,
// gtk_init would fail: then this fails with the same text.
std::expected<void, std::string> check_display_named();

// The desktop's message bus carries the single-instance guard; without one, the
// shell's own guard takes over (Unguarded).
InstanceClaim claim_instance_on_bus(const bootpage::Identity& identity, BusHold& hold);

}  // namespace zeld::ui::gtk
