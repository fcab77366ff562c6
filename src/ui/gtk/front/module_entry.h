#pragma once

// The GTK backend's module: a shared library beside the program that holds the
// toolkit's side of the backend and links GTK and WebKit, opened once the boot
// has started. The program itself links neither (loading them costs a launch
// about as long as Node.js takes to start).

#include <string_view>

#include "ui/gtk/front/early_start.h"
#include "ui/user_interface.h"

namespace zeld::ui::gtk {

inline constexpr std::string_view kModuleFileName = "zeld-ui-gtk.so";
inline constexpr const char* kModuleEntryName = "zeld_gtk_user_interface";

// The module's entry: the backend, given the claim the program made. The caller
// owns the result.
using ModuleEntry = UserInterface* (*)(BusHold claimed);

}  // namespace zeld::ui::gtk
