#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zeld::ui::gtk {

// The default window icon decoded from its embedded PNG bytes; fails with
// "desktop: missing window icon" when there is none (or it cannot be read).
std::expected<GdkPixbuf*, std::string> load_window_icon(std::span<const std::uint8_t> png);

}  // namespace zeld::ui::gtk
