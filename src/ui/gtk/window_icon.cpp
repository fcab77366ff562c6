/*
 * Decodes PNG bytes held in memory into a pixbuf that the caller owns, with one error text for
 * every failure.
 */
#include "ui/gtk/window_icon.h"

#include "core/messages.h"

namespace zeld::ui::gtk {

std::expected<GdkPixbuf*, std::string> load_window_icon(std::span<const std::uint8_t> png) {
    const auto missing = std::unexpected(std::string(messages::kMissingWindowIcon));
    if (png.empty()) return missing;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return missing;
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
    // released.
    if (icon) g_object_ref(icon);
    g_object_unref(loader);
    if (!icon) return missing;
    return icon;
}

}  // namespace zeld::ui::gtk
