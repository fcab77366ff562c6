#pragma once

// The embedded boot page in WebKitGTK: served from zeld://localhost/, a scheme of
// the web view's own, with each asset's content security policy.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "bootpage/assets.h"
#include "ui/gtk/front/early_start.h"
#include "ui/user_interface.h"

namespace zeld::ui::gtk {

// "zeld://localhost/" followed by `relative` (a configuration address such as
// "index.html").
std::string embedded_url(std::string_view relative);

// Answers zeld:// requests of `context` with the embedded assets. Call once per
// web context, before any view loads.
void register_boot_page_scheme(WebKitWebContext* context);

// Answers one request with `response` (exposed for tests that serve a changed
// document under the same policy).
void answer_with(WebKitURISchemeRequest* request, bootpage::BootPageResponse response);

}  // namespace zeld::ui::gtk
