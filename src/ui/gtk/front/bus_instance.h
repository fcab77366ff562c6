#pragma once

// The single-instance guard on the desktop's message bus, claimed before GTK is
// initialised: the application identifier as a name on the session bus, the
// very name the GtkApplication registers later on the same connection (which it
// then already owns, so it becomes the primary instance). A later launch finds
// the name taken and asks its owner to activate, as a GtkApplication launched a
// second time does; it waits while the owner is still loading its interface.

#include <gio/gio.h>

#include <string>

namespace zeld::ui::gtk {

enum class BusClaim {
    Primary,     // this process owns the name now
    HandedOver,  // the owner was asked to activate (or kept busy past waiting)
    NoBus,       // no session bus: the shell's own guard takes over
};

BusClaim claim_bus_name(GDBusConnection* bus, const std::string& identifier);

}  // namespace zeld::ui::gtk
