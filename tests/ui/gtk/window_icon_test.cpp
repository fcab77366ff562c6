/*
 * Checks both outcomes of load_window_icon: the embedded bytes decode to a pixbuf of the expected
 * size, and bytes that are no image give an error text.
 */
#include "ui/gtk/window_icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bootpage/embedded_assets.h"
#include "core/messages.h"

namespace zeld::ui::gtk {
namespace {

TEST(WindowIcon, TheEmbeddedIconIs32PixelsSquareWithAlpha) {
    const auto icon = load_window_icon(bootpage::embedded_window_icon());
    ASSERT_TRUE(icon.has_value()) << icon.error();
    EXPECT_EQ(gdk_pixbuf_get_width(*icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(*icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(*icon));
    // The caller owns the loaded pixbuf and has to release it.
    g_object_unref(*icon);
}

TEST(WindowIcon, AMissingOrUnreadableIconIsTheMissingIconError) {
    const std::vector<std::uint8_t> not_png = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    // No bytes and undecodable bytes give the same message.
    for (const auto& bytes : {std::vector<std::uint8_t>{}, not_png}) {
        const auto icon = load_window_icon(bytes);
        ASSERT_FALSE(icon.has_value());
        EXPECT_EQ(icon.error(), messages::kMissingWindowIcon);
    }
}

}  // namespace
}  // namespace zeld::ui::gtk
