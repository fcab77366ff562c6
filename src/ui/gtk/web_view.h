#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "ui/gtk/command_bridge.h"

namespace zeld::ui::gtk {

// A web view whose web context serves the embedded boot page at
// zeld://localhost/ and whose zeld:// pages get the command bridge. It keeps its
// data (the pages' storage, cookies, caches) in folders named `data_folder_name`
// in the user's data and cache folders; cookies in cookies.sqlite there, so that
// those with an expiry outlive the process. Nothing is loaded yet. The view is
// floating (a new GTK widget).
WebKitWebView* create_web_view(PageCommandRunner runner, std::string_view data_folder_name);

}  // namespace zeld::ui::gtk
