#pragma once

#include <webkit2/webkit2.h>

#include "ui/gtk/command_bridge.h"

namespace zeld::ui::gtk {

// A web view whose web context serves the embedded boot page at
// zeld://localhost/ and whose zeld:// pages get the command bridge. Nothing is
// loaded yet. The view is floating (a new GTK widget).
WebKitWebView* create_web_view(PageCommandRunner runner);

}  // namespace zeld::ui::gtk
