/*
 * Repacks pixbufs into the D-Bus value that carries an icon at several sizes. icon_pixmaps wraps
 * each usable pixbuf as PixelRows without copying it, argb32_network_order checks the bounds and
 * reorders the bytes, and an empty result makes the caller leave that pixbuf out of the array.
 */
#include "ui/gtk/status_notifier_pixmaps.h"

namespace zeld::ui::gtk {

std::vector<std::uint8_t> argb32_network_order(const PixelRows& rows) {
    if (rows.width <= 0 || rows.height <= 0 || rows.rowstride <= 0) return {};
    if (rows.channels != 3 && rows.channels != 4) return {};
    const std::size_t width = static_cast<std::size_t>(rows.width);
    const std::size_t height = static_cast<std::size_t>(rows.height);
    const std::size_t stride = static_cast<std::size_t>(rows.rowstride);
    const std::size_t channels = static_cast<std::size_t>(rows.channels);
    const std::size_t row_bytes = width * channels;
    // The last row need not be padded to the full stride.
    if (stride < row_bytes || rows.pixels.size() < row_bytes) return {};
    // Checks that height - 1 strides plus one packed row fit, dividing so that no product can
    // overflow. For 2x2 RGB with stride 8, row_bytes is 6: 14 bytes give (14 - 6) / 8 = 1 and
    // pass, 13 give 0 and fail.
    if (height - 1 > (rows.pixels.size() - row_bytes) / stride) return {};
    std::vector<std::uint8_t> argb;
    argb.reserve(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* pixel = rows.pixels.data() + y * stride;
        for (std::size_t x = 0; x < width; ++x, pixel += channels) {
            argb.push_back(channels == 4 ? pixel[3] : 0xff);
            argb.push_back(pixel[0]);
            argb.push_back(pixel[1]);
            argb.push_back(pixel[2]);
        }
    }
    return argb;
}

GVariant* icon_pixmaps(std::span<GdkPixbuf* const> icons) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (GdkPixbuf* icon : icons) {
        if (!icon || gdk_pixbuf_get_bits_per_sample(icon) != 8 ||
            gdk_pixbuf_get_colorspace(icon) != GDK_COLORSPACE_RGB) {
            continue;
        }
        const PixelRows rows{gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon),
                             gdk_pixbuf_get_rowstride(icon), gdk_pixbuf_get_n_channels(icon),
                             std::span(gdk_pixbuf_read_pixels(icon), gdk_pixbuf_get_byte_length(icon))};
        const auto argb = argb32_network_order(rows);
        if (argb.empty()) continue;
        // The variant takes its own copy of the bytes, so argb may go at the end of this
        // iteration.
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(std::uint8_t));
        g_variant_builder_add(&pixmaps, "(ii@ay)", rows.width, rows.height, bytes);
    }
    // The result is a floating reference, which the call that consumes it takes over.
    return g_variant_builder_end(&pixmaps);
}

}  // namespace zeld::ui::gtk
