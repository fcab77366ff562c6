#pragma once

// The item's icon as a StatusNotifierItem carries it: ARGB32 pixmaps in network
// byte order, one per size.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace zeld::ui::gtk {

// 8-bit RGB or RGBA pixels (not premultiplied), rows `rowstride` bytes apart.
struct PixelRows {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    int channels = 0;  // 3 (RGB) or 4 (RGBA)
    std::span<const std::uint8_t> pixels;
};

// The pixels as ARGB32 in network byte order (A, R, G, B for each pixel, rows
// packed); opaque where there is no alpha. Empty when the rows do not fit.
std::vector<std::uint8_t> argb32_network_order(const PixelRows& rows);

// The icon as IconPixmap has it: a(iiay), one entry per pixbuf, of its size
// (none for an empty list).
GVariant* icon_pixmaps(std::span<GdkPixbuf* const> icons);

}  // namespace zeld::ui::gtk
