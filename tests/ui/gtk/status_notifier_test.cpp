// The tray icon on the session bus: its image as IconPixmap and its menu as
// com.canonical.dbusmenu lays it out.

#include "ui/gtk/status_notifier.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/tray_menu.h"

namespace zeld::ui::gtk {
namespace {

using core::kTrayMenu;
using core::TrayMenuItem;

using Bytes = std::vector<std::uint8_t>;

// A pixbuf of `width` x `height` whose pixel (x, y) has the colour
// (x, y, x + y) and, with alpha, opacity 100 + x.
GdkPixbuf* numbered_pixbuf(int width, int height, bool alpha) {
    // The caller owns the returned pixbuf and drops it with g_object_unref.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are stepped by the stride: with rows 12 bytes apart and 3 channels, pixel (2,
            // 1) starts at 12 + 6 = 18, not at 9 + 6 = 15.
            guint8* pixel = pixels + y * stride + x * channels;
            // Different values in each channel make swapped channels or swapped axes show. The
            // largest image used here is 64 x 64, so the sums reach 126 and nothing wraps in a
            // byte.
            pixel[0] = static_cast<guint8>(x);
            pixel[1] = static_cast<guint8>(y);
            pixel[2] = static_cast<guint8>(x + y);
            if (alpha) pixel[3] = static_cast<guint8>(100 + x);
        }
    }
    return pixbuf;
}

// Builds the wanted bytes from the same formula as numbered_pixbuf but without its memory layout:
// alpha first, rows close together, 0xff where the image has no alpha. Pixel (2, 1) is 102, 2, 1,
// 3 with alpha and 255, 2, 1, 3 without.
Bytes expected_argb(int width, int height, bool alpha) {
    Bytes argb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t a = alpha ? static_cast<std::uint8_t>(100 + x) : 0xff;
            argb.insert(argb.end(), {a, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                     static_cast<std::uint8_t>(x + y)});
        }
    }
    return argb;
}

struct PixbufCase {
    const char* name;
    int width;
    int height;
    bool alpha;
};

// GoogleTest finds this by argument type and prints the name in place of the struct's raw bytes.
void PrintTo(const PixbufCase& c, std::ostream* out) { *out << c.name; }

class IconPixmap : public ::testing::TestWithParam<PixbufCase> {};

TEST_P(IconPixmap, IsOneArgb32PixmapInNetworkByteOrder) {
    const PixbufCase& c = GetParam();
    GdkPixbuf* pixbuf = numbered_pixbuf(c.width, c.height, c.alpha);
    GdkPixbuf* const icons[] = {pixbuf};
    // Sinking a floating result gives the test a reference of its own, which the unref at the end
    // drops.
    GVariant* pixmaps = g_variant_ref_sink(icon_pixmaps(icons));
    ASSERT_TRUE(g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)")));
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out the byte array as a new reference, so it needs its own unref.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    gsize size = 0;
    // The pointer looks into `bytes` and is valid only while that is held, so the comparison
    // copies from it before the unref.
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    EXPECT_EQ(Bytes(data, data + size), expected_argb(c.width, c.height, c.alpha));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
    g_object_unref(pixbuf);
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Pixbufs, IconPixmap,
                         ::testing::Values(PixbufCase{"Rgba", 3, 2, true},
                                           // 3 RGB pixels are 9 bytes, rows are 12 apart
                                           PixbufCase{"RgbWithPaddedRows", 3, 3, false},
                                           PixbufCase{"OnePixel", 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The null between the two images must be left out without an empty entry in its place: three
// pointers, two entries.
TEST(IconPixmaps, HoldOneEntryPerImageInTheirOrder) {
    GdkPixbuf* small = numbered_pixbuf(2, 2, true);
    GdkPixbuf* large = numbered_pixbuf(64, 64, false);
    GdkPixbuf* const icons[] = {small, nullptr, large};
    GVariant* pixmaps = g_variant_ref_sink(icon_pixmaps(icons));
    ASSERT_EQ(g_variant_n_children(pixmaps), 2u);
    for (gsize i = 0; i < 2; ++i) {
        gint32 width = 0;
        gint32 height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
        const int side = i == 0 ? 2 : 64;
        EXPECT_EQ(width, side) << i;
        EXPECT_EQ(height, side) << i;
        // Each pixel takes 4 bytes even if the source has 3 channels: the 64 x 64 RGB image gives
        // 16384.
        EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(side * side * 4)) << i;
        g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);
    // No images give an empty array, not a null variant.
    GVariant* none = g_variant_ref_sink(icon_pixmaps({}));
    EXPECT_EQ(g_variant_n_children(none), 0u);
    g_variant_unref(none);
    g_object_unref(small);
    g_object_unref(large);
}

TEST(Argb32NetworkOrder, RefusesRowsThatDoNotFitTheirPixels) {
    // Two RGB pixels are 6 bytes; rows 8 bytes apart.
    const Bytes pixels(16, 0);
    struct Case {
        const char* name;
        PixelRows rows;
    };
    // The rows read as width, height, stride, channels and bytes. Three RGB pixels need 9 bytes
    // and do not fit a stride of 8; two rows of two need 8 + 6 = 14 bytes, so 13 are too few. With
    // three rows the last starts at 2 * 0x7fffffff = 4294967294, more than a 32-bit int holds. An
    // empty result is the refusal.
    const Case cases[] = {
        {"stride shorter than a row", {3, 1, 8, 3, pixels}},
        {"fewer bytes than the rows", {2, 2, 8, 3, std::span(pixels).first(13)}},
        {"two channels", {2, 2, 4, 2, pixels}},
        {"no pixels", {0, 0, 0, 4, pixels}},
        {"rows going backwards", {2, 2, -8, 3, pixels}},
        {"rows too far apart to count", {2, 3, 0x7fffffff, 3, pixels}},
    };
    for (const Case& c : cases) EXPECT_TRUE(argb32_network_order(c.rows).empty()) << c.name;
    // The last row need not be padded to the stride.
    EXPECT_EQ(argb32_network_order({2, 2, 8, 3, std::span(pixels).first(14)}).size(), 16u);
}

// The layout's children as (id, properties) pairs.
struct LaidOutItem {
    gint32 id;
    std::map<std::string, std::string> properties;  // string and boolean values as text
    // Only the number of children is kept; read_item does not go down into them.
    std::size_t children;
};

// Takes an unboxed (ia{sv}av) item and leaves the caller's reference to it alone. The result holds
// copies, so it may outlive the variant.
LaidOutItem read_item(GVariant* item) {
    LaidOutItem result{};
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(item, "(i@a{sv}@av)", &result.id, &properties, &children);
    GVariantIter iter;
    g_variant_iter_init(&iter, properties);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from the dictionary, but the value is a new reference on each turn,
    // which g_variant_iter_next does not release itself.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        // Whatever is not a boolean is read as a string, so a property of a third type needs a
        // branch of its own here.
        result.properties[key] = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)
                                     ? (g_variant_get_boolean(value) ? "true" : "false")
                                     : g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    result.children = g_variant_n_children(children);
    g_variant_unref(properties);
    g_variant_unref(children);
    return result;
}

// A layout is (revision, root item), and the item is (id, properties, children), hence the indexes
// 1 and 2. Only the root's direct children are read.
std::vector<LaidOutItem> children_of(GVariant* layout) {
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<LaidOutItem> result;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // The children array has type "av": each item sits in a variant box that must be opened
        // before read_item can match its tuple type.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        result.push_back(read_item(child));
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return result;
}

TEST(TrayMenuLayout, ListsTheTrayMenuInOrderWithItsSeparator) {
    // Depth -1 sets no limit and an empty list asks for all properties, as com.canonical.dbusmenu
    // defines them.
    GVariant* layout = g_variant_ref_sink(tray_menu_layout(kTrayMenuRootId, -1, {}));
    ASSERT_TRUE(layout);
    ASSERT_TRUE(g_variant_is_of_type(layout, G_VARIANT_TYPE("(u(ia{sv}av))")));
    const auto items = children_of(layout);
    // Fatal on a mismatch, because the loop uses one index for both the layout and kTrayMenu.
    ASSERT_EQ(items.size(), std::size(kTrayMenu));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TrayMenuItem& entry = kTrayMenu[i];
        const LaidOutItem& item = items[i];
        EXPECT_EQ(item.children, 0u);
        // An entry with an empty id is the separator. It has a number in the layout like any other
        // item, but tray_menu_id must give nothing for it, so that number leads to no menu
        // command.
        if (entry.id.empty()) {
            EXPECT_EQ(item.properties.at("type"), "separator") << i;
            EXPECT_FALSE(item.properties.contains("label")) << i;
            EXPECT_FALSE(tray_menu_id(item.id)) << i;
        } else {
            EXPECT_EQ(item.properties.at("label"), entry.label) << i;
            EXPECT_EQ(item.properties.at("enabled"), "true") << i;
            EXPECT_FALSE(item.properties.contains("type")) << i;
            // The way back: the number sent out in the layout must lead to the id of the same
            // kTrayMenu entry.
            EXPECT_EQ(tray_menu_id(item.id), entry.id) << i;
        }
    }
    g_variant_unref(layout);
}

TEST(TrayMenuLayout, KeepsToTheAskedDepthAndProperties) {
    // Depth 0 is the root alone: the layout is still made, with no children in it.
    GVariant* shallow = g_variant_ref_sink(tray_menu_layout(kTrayMenuRootId, 0, {}));
    EXPECT_TRUE(children_of(shallow).empty());
    g_variant_unref(shallow);

    // Only the asked property: each item's label, nothing of the separator's.
    GVariant* labels = g_variant_ref_sink(tray_menu_layout(kTrayMenuRootId, 1, {"label"}));
    const auto labelled = children_of(labels);
    ASSERT_EQ(labelled.size(), std::size(kTrayMenu));
    for (std::size_t i = 0; i < labelled.size(); ++i) {
        const auto& item = labelled[i];
        // The separator keeps its place in the list though it has no label to give; leaving it out
        // would shift the items after it against kTrayMenu.
        if (kTrayMenu[i].id.empty()) {
            EXPECT_TRUE(item.properties.empty()) << item.id;
        } else {
            EXPECT_EQ(item.properties.size(), 1u) << item.id;
            EXPECT_EQ(item.properties.at("label"), kTrayMenu[i].label) << item.id;
        }
    }
    g_variant_unref(labels);

    // One item alone: the last one, Quit.
    const auto last = static_cast<gint32>(std::size(kTrayMenu));
    // Items are numbered from 1 in menu order, so the size of kTrayMenu is also the last item's
    // number. Asking for that number makes the item itself the root of the layout.
    GVariant* quit = g_variant_ref_sink(tray_menu_layout(last, -1, {}));
    ASSERT_TRUE(quit);
    // Child 1 is the item itself, not boxed in a variant as the entries of a children array are,
    // so read_item takes it directly.
    GVariant* item = g_variant_get_child_value(quit, 1);
    const LaidOutItem read = read_item(item);
    EXPECT_EQ(read.id, last);
    EXPECT_EQ(read.properties.at("label"), "Quit");
    g_variant_unref(item);
    g_variant_unref(quit);

    // The numbers just outside the valid range. The layout for them is a null pointer, not an
    // empty layout.
    for (const gint32 unknown : {-1, last + 1}) {
        EXPECT_EQ(tray_menu_layout(unknown, -1, {}), nullptr) << unknown;
        EXPECT_FALSE(tray_menu_id(unknown)) << unknown;
    }
    // The root can be laid out but stands for no menu entry, so it has no id either.
    EXPECT_FALSE(tray_menu_id(kTrayMenuRootId));
}

// The ids GetGroupProperties answers for, in order.
std::vector<gint32> answered_ids(GVariant* answer) {
    // The answer is a tuple with the array as its only member.
    GVariant* items = g_variant_get_child_value(answer, 0);
    std::vector<gint32> ids;
    for (gsize i = 0; i < g_variant_n_children(items); ++i) {
        gint32 id = 0;
        // Passing null skips the properties, but the format still has to name the full type of the
        // entry.
        g_variant_get_child(items, i, "(ia{sv})", &id, nullptr);
        ids.push_back(id);
    }
    g_variant_unref(items);
    return ids;
}

TEST(TrayMenuGroupProperties, AnswersTheAskedItemsOrEveryItemForNone) {
    const auto last = static_cast<gint32>(std::size(kTrayMenu));
    std::vector<gint32> every_item;
    // Counts the root in, unlike the children of a layout, and relies on the numbers having no
    // gaps.
    for (gint32 id = kTrayMenuRootId; id <= last; ++id) every_item.push_back(id);
    struct Case {
        const char* name;
        std::vector<gint32> asked;
        std::vector<gint32> answered;
    };
    // The answer keeps the order of the question: {last, 1} comes back as it is, not sorted.
    // Unknown numbers are dropped without failing the call, so {-1, 2, last + 1} leaves {2}.
    const Case cases[] = {
        {"none asked: every item, the root first", {}, every_item},
        {"two items", {last, 1}, {last, 1}},
        {"unknown ids left out", {-1, 2, last + 1}, {2}},
    };
    for (const Case& c : cases) {
        GVariant* answer = g_variant_ref_sink(tray_menu_group_properties(c.asked, {}));
        ASSERT_TRUE(g_variant_is_of_type(answer, G_VARIANT_TYPE("(a(ia{sv}))"))) << c.name;
        EXPECT_EQ(answered_ids(answer), c.answered) << c.name;
        g_variant_unref(answer);
    }

    // Only the asked properties.
    GVariant* labels = g_variant_ref_sink(tray_menu_group_properties({}, {"label"}));
    GVariant* items = g_variant_get_child_value(labels, 0);
    // With none asked the items come in rising order, so the last is Quit.
    GVariant* quit = g_variant_get_child_value(items, g_variant_n_children(items) - 1);
    GVariant* properties = g_variant_get_child_value(quit, 1);
    EXPECT_EQ(g_variant_n_children(properties), 1u);
    const gchar* label = nullptr;
    // "&s" borrows the label from `properties`, so it is compared before the unrefs below.
    EXPECT_TRUE(g_variant_lookup(properties, "label", "&s", &label));
    EXPECT_STREQ(label, "Quit");
    // Each of the four is a reference of its own, the inner ones too, so each is dropped once.
    for (GVariant* value : {properties, quit, items, labels}) g_variant_unref(value);
}

// How watchers name the item of bus name org.kde.StatusNotifierItem-42-1 on the
// connection :1.7: by the name it registered (GNOME's AppIndicator extension),
// the name and its path (KDE, Waybar), or the connection and the path of an item
// registered by path (KDE; the extension with an "@").
struct ItemNameCase {
    const char* entry;
    bool names_it;
};

// The quotes make the empty entry visible in a failure message.
void PrintTo(const ItemNameCase& c, std::ostream* out) { *out << '"' << c.entry << '"'; }

class WatcherEntry : public ::testing::TestWithParam<ItemNameCase> {};

// The bus name and connection stay fixed while the entry varies. A plain prefix test would not do:
// "org.kde.StatusNotifierItem-42-10" begins with the item's name too, so the name must be followed
// by the end, "/" or "@".
TEST_P(WatcherEntry, NamesTheItemByItsBusNameOrConnection) {
    EXPECT_EQ(names_status_notifier_item(GetParam().entry, "org.kde.StatusNotifierItem-42-1", ":1.7"),
              GetParam().names_it);
}

// No name generator is given, so the tests are numbered; the entries hold dots, slashes and colons
// that test names cannot have.
INSTANTIATE_TEST_SUITE_P(
    Entries, WatcherEntry,
    ::testing::Values(ItemNameCase{"org.kde.StatusNotifierItem-42-1", true},
                      ItemNameCase{"org.kde.StatusNotifierItem-42-1/StatusNotifierItem", true},
                      ItemNameCase{"org.kde.StatusNotifierItem-42-1@/StatusNotifierItem", true},
                      ItemNameCase{":1.7/StatusNotifierItem", true},
                      ItemNameCase{":1.7@/StatusNotifierItem", true}, ItemNameCase{":1.7", true},
                      // Other items: a longer pid or connection number, another process.
                      ItemNameCase{"org.kde.StatusNotifierItem-42-10", false},
                      ItemNameCase{"org.kde.StatusNotifierItem-421-1/StatusNotifierItem", false},
                      ItemNameCase{":1.70/StatusNotifierItem", false},
                      ItemNameCase{":1.8@/StatusNotifierItem", false},
                      // A path alone does not tell whose item it is.
                      ItemNameCase{"/StatusNotifierItem", false}, ItemNameCase{"", false},
                      ItemNameCase{"org.kde.StatusNotifierItem-42-1-extra", false}));

// An empty connection name must not count as a match: it is a prefix of every entry, and in
// "/StatusNotifierItem" it would even be followed by the "/" that ends a name.
TEST(WatcherEntry, NoConnectionNameMatchesNothingByConnection) {
    EXPECT_FALSE(
        names_status_notifier_item(":1.7/StatusNotifierItem", "org.kde.StatusNotifierItem-42-1", ""));
    EXPECT_FALSE(names_status_notifier_item("/StatusNotifierItem", "org.kde.StatusNotifierItem-42-1", ""));
}

// A watcher that keeps dropping the item is asked less and less often.
TEST(StatusNotifierRetryDelay, DoublesFromASecondUpToAMinute) {
    using std::chrono::milliseconds;
    // The delay is 1000 ms doubled once per drop: 5 drops give 32000, and 6 would give 64000 but
    // stop at 60000. The counts 64 and ~0u are there because a shift by that many bits is
    // undefined for a 64-bit number, so the cap has to come before the doubling.
    const std::vector<std::pair<unsigned, milliseconds>> cases = {
        {0, milliseconds(1'000)},   {1, milliseconds(2'000)},   {2, milliseconds(4'000)},
        {5, milliseconds(32'000)},  {6, milliseconds(60'000)},  {7, milliseconds(60'000)},
        {64, milliseconds(60'000)}, {~0u, milliseconds(60'000)}};
    for (const auto& [drops, delay] : cases) EXPECT_EQ(status_notifier_retry_delay(drops), delay) << drops;
}

}  // namespace
}  // namespace zeld::ui::gtk
