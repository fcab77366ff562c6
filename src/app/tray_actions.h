#pragma once

#include <string_view>

#include "app/app.h"

namespace zeld::app {

// What each tray menu id does, on the user-interface thread; other ids are
// ignored.
void handle_tray_menu(App& app, std::string_view id);

}  // namespace zeld::app
