// The tray icon as a StatusNotifierItem, seen by a panel's watcher on a session
// bus of the test's own: registration (also with a watcher that comes later), the
// item's properties, Activate, the menu over com.canonical.dbusmenu and its
// Quit, the XEmbed icon giving way while a panel shows the item, a panel that
// drops the item while it stays (the item registers again), and a window that is
// never left hidden with no tray to bring it back.

#include <xcb/xcb.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "boot_support.h"
#include "bootpage/app_config.h"
#include "sni_watcher.h"
#include "ui/gtk/front/module_entry.h"
#include "ui/gtk/status_notifier_names.h"

namespace zeld::e2e {
namespace {

// One entry of the menu as GetLayout lays it out.
struct MenuEntry {
    gint32 id = 0;
    std::string label;
    std::string type;
};

// No property names: all of them.
constexpr const gchar* kAllProperties[] = {nullptr};

// A string or object path property of `properties`, a{sv}; empty when missing.
std::string string_property(GVariant* properties, const char* name) {
    GVariant* value = g_variant_lookup_value(properties, name, nullptr);
    if (!value) return {};
    const bool text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH);
    std::string result = text ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    return result;
}

// The panel's side of the item with bus name `service`.
class ItemClient {
public:
    ItemClient(const StatusNotifierWatcher& watcher, std::string service)
        : watcher_(watcher), service_(std::move(service)) {}

    // The item's properties (org.freedesktop.DBus.Properties.GetAll), a{sv}.
    GVariant* properties() const {
        std::string error;
        GVariant* reply = watcher_.call(
            service_, ui::gtk::kStatusNotifierItemPath, "org.freedesktop.DBus.Properties", "GetAll",
            g_variant_new("(s)", std::string(ui::gtk::kStatusNotifierItemInterface).c_str()), error);
        EXPECT_TRUE(reply) << error;
        if (!reply) return nullptr;
        GVariant* all = g_variant_get_child_value(reply, 0);
        g_variant_unref(reply);
        return all;
    }

    bool activate() const { return call_item("Activate", g_variant_new("(ii)", 0, 0)); }

    // What a Wayland panel sends before Activate.
    bool provide_activation_token(const char* token) const {
        return call_item("ProvideXdgActivationToken", g_variant_new("(s)", token));
    }

    std::vector<MenuEntry> menu() const {
        std::string error;
        GVariant* reply = watcher_.call(service_, ui::gtk::kTrayMenuPath, ui::gtk::kTrayMenuInterface,
                                        "GetLayout", g_variant_new("(ii^as)", 0, -1, kAllProperties), error);
        EXPECT_TRUE(reply) << error;
        std::vector<MenuEntry> entries;
        if (!reply) return entries;
        GVariant* children = nullptr;
        g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            MenuEntry entry;
            GVariant* properties = nullptr;
            g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
            entry.label = string_property(properties, "label");
            entry.type = string_property(properties, "type");
            entries.push_back(entry);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(reply);
        return entries;
    }

    // Clicks the menu entry labelled `label` as a panel does after its menu closed,
    // at the X11 time `time` of the user's click (0: none given).
    void click(const std::string& label, std::uint32_t time = 0) const {
        for (const MenuEntry& entry : menu()) {
            if (entry.label != label) continue;
            std::string error;
            GVariant* reply = watcher_.call(
                service_, ui::gtk::kTrayMenuPath, ui::gtk::kTrayMenuInterface, "Event",
                g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), time), error);
            // Quit may end the process before its answer is read.
            if (reply) g_variant_unref(reply);
            return;
        }
        ADD_FAILURE() << "no menu entry " << label;
    }

private:
    bool call_item(const char* method, GVariant* parameters) const {
        std::string error;
        GVariant* reply = watcher_.call(service_, ui::gtk::kStatusNotifierItemPath,
                                        ui::gtk::kStatusNotifierItemInterface, method, parameters, error);
        EXPECT_TRUE(reply) << method << ": " << error;
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }

    const StatusNotifierWatcher& watcher_;
    std::string service_;
};

// Watches the requests clients make of the window manager to bring a window to
// the front (_NET_ACTIVE_WINDOW, sent to the root window) on the display DISPLAY
// names, and tells the X server's present time.
class ActivationSpy {
public:
    ActivationSpy() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const char name[] = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (!atom) return;
        active_window_ = atom->atom;
        std::free(atom);
        const std::uint32_t root_events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &root_events);
        clock_ = xcb_generate_id(connection_);
        const std::uint32_t clock_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, clock_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &clock_events);
        ready_ = xcb_flush(connection_) > 0;
    }
    ~ActivationSpy() { xcb_disconnect(connection_); }
    ActivationSpy(const ActivationSpy&) = delete;
    ActivationSpy& operator=(const ActivationSpy&) = delete;

    bool ready() const { return ready_; }

    // The X server's time now: the time of a property change of our own.
    std::uint32_t server_time() {
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, clock_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            0, nullptr);
        xcb_flush(connection_);
        std::uint32_t time = 0;
        while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
            const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                                 reinterpret_cast<xcb_property_notify_event_t*>(event)->window == clock_;
            if (changed) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (changed) break;
        }
        return time;
    }

    // The time the next request for `window` carries, once one came.
    std::optional<std::uint32_t> next_request_time(const std::string& window) {
        const auto wanted = static_cast<xcb_window_t>(std::stoul(window));
        std::optional<std::uint32_t> time;
        wait_until([&] {
            while (!time) {
                xcb_generic_event_t* event = xcb_poll_for_event(connection_);
                if (!event) break;
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (message->type == active_window_ && message->window == wanted)
                        time = message->data.data32[1];
                }
                std::free(event);
            }
            return time.has_value();
        });
        return time;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t active_window_ = XCB_ATOM_NONE;
    xcb_window_t clock_ = XCB_WINDOW_NONE;
    bool ready_ = false;
};

std::string item_name(pid_t pid) {
    return std::string(ui::gtk::kStatusNotifierItemNamePrefix) + std::to_string(pid) + "-1";
}

// A call the shell answers: by then it has handled what the watcher sent before.
void round_trip(const ItemClient& item) {
    if (GVariant* properties = item.properties()) g_variant_unref(properties);
}

class ShellStatusNotifier : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (IsSkipped()) return;
        bus_ = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus_->address().empty()) << "no dbus-daemon of the test's own";
    }
    void TearDown() override {
        ShellTest::TearDown();
        bus_.reset();
    }

    Shell& start_on_bus() { return start_shell({{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}); }

    // The item registered with `watcher` by `shell`.
    std::optional<ItemClient> registered_item(const StatusNotifierWatcher& watcher, const Shell& shell) {
        const auto registration = watcher.wait_for_registration();
        EXPECT_TRUE(registration) << "the item did not register\n" << shell.stderr_text();
        if (!registration) return std::nullopt;
        EXPECT_EQ(registration->service, item_name(shell.pid()));
        return ItemClient(watcher, registration->service);
    }

    std::unique_ptr<PrivateSessionBus> bus_;
};

TEST_F(ShellStatusNotifier, RegistersWithItsPropertiesAndTheTrayMenu) {
    StatusNotifierWatcher watcher(bus_->address());
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_on_bus();
    const auto item = registered_item(watcher, shell);
    ASSERT_TRUE(item);

    GVariant* properties = item->properties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(string_property(properties, "Category"), "ApplicationStatus");
    EXPECT_EQ(string_property(properties, "Id"), "com.pellumb.zeld");
    EXPECT_EQ(string_property(properties, "Status"), "Active");
    EXPECT_EQ(string_property(properties, "Menu"), ui::gtk::kTrayMenuPath);
    // The name resolves in the folder the item names: the build tree's copy of
    // the installed icons, beside the program.
    EXPECT_EQ(string_property(properties, "IconName"), "com.pellumb.zeld");
    const fs::path theme = string_property(properties, "IconThemePath");
    EXPECT_EQ(theme, fs::path(ZELD_BINARY_DIR) / "src/app/share/icons");
    EXPECT_TRUE(fs::is_regular_file(theme / "hicolor/32x32/apps/com.pellumb.zeld.png")) << theme;
    EXPECT_TRUE(fs::is_regular_file(theme / "hicolor/scalable/apps/com.pellumb.zeld.svg")) << theme;
    // Screen readers name the icon; the tray icon sets no title and no tooltip.
    EXPECT_EQ(string_property(properties, "IconAccessibleDesc"),
              bootpage::app_config().identity.product_name);
    EXPECT_EQ(string_property(properties, "Title"), "");
    gboolean is_menu = TRUE;
    EXPECT_TRUE(g_variant_lookup(properties, "ItemIsMenu", "b", &is_menu));
    EXPECT_FALSE(is_menu);
    GVariant* tooltip = g_variant_lookup_value(properties, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
    ASSERT_TRUE(tooltip);
    gchar* printed = g_variant_print(tooltip, FALSE);
    EXPECT_STREQ(printed, "('', [], '', '')");
    g_free(printed);
    g_variant_unref(tooltip);
    // The window icon, and a larger one for panels that draw large icons.
    GVariant* pixmaps = g_variant_lookup_value(properties, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 2u);
    std::vector<gint32> widths;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
        gint32 width = 0;
        gint32 height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
        widths.push_back(width);
        EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(width) * static_cast<gsize>(height) * 4);
        g_variant_unref(bytes);
    }
    EXPECT_EQ(widths, (std::vector<gint32>{32, 128}));
    g_variant_unref(pixmaps);
    g_variant_unref(properties);

    std::vector<std::pair<std::string, std::string>> menu;
    for (const MenuEntry& entry : item->menu()) menu.emplace_back(entry.label, entry.type);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Show", ""}, {"Hide", ""}, {"", "separator"}, {"Open Log Directory", ""}, {"Quit", ""}};
    EXPECT_EQ(menu, expected);
}

TEST_F(ShellStatusNotifier, MenuHidesTheWindowAndActivateShowsItAgain) {
    StatusNotifierWatcher watcher(bus_->address());
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_on_bus();
    const auto item = registered_item(watcher, shell);
    ASSERT_TRUE(item);
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));

    item->click("Hide");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; })) << "Hide did not hide the window";
    ASSERT_TRUE(item->provide_activation_token("token-of-the-panel"));
    ASSERT_TRUE(item->activate());
    EXPECT_TRUE(wait_until([&] { return geometry(window).viewable; })) << "Activate did not show the window";
    EXPECT_TRUE(shell.running());
}

TEST_F(ShellStatusNotifier, XEmbedIconGivesWayWhileALaterWatcherShowsTheItem) {
    Shell& shell = start_on_bus();
    const std::string icon = shell.tray_icon();
    ASSERT_FALSE(icon.empty()) << "no XEmbed icon without a watcher";

    for (int round = 0; round < 2; ++round) {
        {
            StatusNotifierWatcher watcher(bus_->address());
            ASSERT_TRUE(watcher.ready());
            ASSERT_TRUE(registered_item(watcher, shell)) << "round " << round;
            EXPECT_TRUE(wait_until([&] { return !geometry(shell.tray_icon(0s)).viewable; }))
                << "the XEmbed icon stays beside the registered item, round " << round;
        }
        EXPECT_FALSE(shell.tray_icon().empty()) << "the XEmbed icon did not come back, round " << round;
    }
}

// A click on a panel brings the window to the front with the time of the user's
// action, which window managers weigh against focus stealing: the menu's time, or
// the server's present time for Activate, which carries none.
TEST_F(ShellStatusNotifier, BringsTheWindowToTheFrontWithTheTimeOfTheClick) {
    ActivationSpy spy;
    ASSERT_TRUE(spy.ready()) << "cannot open the display";
    StatusNotifierWatcher watcher(bus_->address());
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_on_bus();
    const auto item = registered_item(watcher, shell);
    ASSERT_TRUE(item);
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));

    const std::uint32_t clicked = spy.server_time();
    item->click("Show", clicked);
    EXPECT_EQ(spy.next_request_time(window), clicked) << "Show from the menu";

    const std::uint32_t before = spy.server_time();
    ASSERT_TRUE(item->activate());
    const auto activated = spy.next_request_time(window);
    ASSERT_TRUE(activated) << "Activate did not ask for the window to come to the front";
    EXPECT_GE(*activated, before) << "Activate";
}

// A program with no icons beside it, on a desktop whose icon theme lacks its
// icon, names none: panels draw its pixmap instead of an empty or generic icon.
TEST_F(ShellStatusNotifier, AProgramWithNoIconsToFindNamesNone) {
    for (const char* data : {"/usr/share", "/usr/local/share"}) {
        for (const char* image :
             {"hicolor/32x32/apps/com.pellumb.zeld.png", "hicolor/scalable/apps/com.pellumb.zeld.svg"}) {
            if (fs::exists(fs::path(data) / "icons" / image))
                GTEST_SKIP() << "the desktop's theme has the icon";
        }
    }
    const fs::path lone = dir_ / "lone" / "zeld";
    fs::create_directories(lone.parent_path());
    fs::copy_file(built_zeld(), lone);
    fs::copy_file(built_zeld().parent_path() / zeld::ui::gtk::kModuleFileName,
                  lone.parent_path() / zeld::ui::gtk::kModuleFileName);
    StatusNotifierWatcher watcher(bus_->address());
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_shell(
        {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}, {"XDG_DATA_HOME", (dir_ / "data-home").string()}},
        lone);
    const auto item = registered_item(watcher, shell);
    ASSERT_TRUE(item);
    GVariant* properties = item->properties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(string_property(properties, "IconName"), "");
    EXPECT_EQ(string_property(properties, "IconThemePath"), "");
    GVariant* pixmaps = g_variant_lookup_value(properties, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
    ASSERT_TRUE(pixmaps);
    EXPECT_EQ(g_variant_n_children(pixmaps), 1u) << "the window icon alone";
    g_variant_unref(pixmaps);
    g_variant_unref(properties);
}

// A watcher that no panel draws for (no host registered) shows nothing: the
// XEmbed icon stays, until a host comes, and comes back when the host leaves.
TEST_F(ShellStatusNotifier, XEmbedIconStaysWhileTheWatcherHasNoHost) {
    StatusNotifierWatcher watcher(bus_->address(), false);
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_on_bus();
    const auto item = registered_item(watcher, shell);
    ASSERT_TRUE(item);
    GVariant* properties = item->properties();  // a round trip: the shell has read the watcher by now
    if (properties) g_variant_unref(properties);
    EXPECT_FALSE(shell.tray_icon().empty()) << "the XEmbed icon gave way to an item no panel draws";

    watcher.set_host(true);
    EXPECT_TRUE(wait_until([&] { return !geometry(shell.tray_icon(0s)).viewable; }))
        << "the XEmbed icon stays beside the item a panel now draws";
    watcher.set_host(false);
    EXPECT_FALSE(shell.tray_icon().empty()) << "the XEmbed icon did not come back when the host left";
}

// A panel that drops the item while its watcher stays: the XEmbed icon stands
// in until the item is registered again, whichever way the watcher tells of the
// drop.
TEST_F(ShellStatusNotifier, XEmbedIconStandsInUntilADroppedItemIsRegisteredAgain) {
    StatusNotifierWatcher watcher(bus_->address());
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_on_bus();
    const auto item = registered_item(watcher, shell);
    ASSERT_TRUE(item);
    ASSERT_TRUE(wait_until([&] { return !geometry(shell.tray_icon(0s)).viewable; }))
        << "the XEmbed icon stays beside the registered item";

    std::size_t accepted = 1;
    for (const auto& [notice, how] :
         {std::pair{DropNotice::kSignal, "by its signal"}, std::pair{DropNotice::kList, "by its list"}}) {
        SCOPED_TRACE(how);
        watcher.set_accepting(false);
        watcher.drop_items(notice);
        round_trip(*item);
        EXPECT_FALSE(shell.tray_icon().empty()) << "no XEmbed icon while the panel has dropped the item";

        watcher.set_accepting(true);
        const auto again = watcher.wait_for_accepted(++accepted);
        ASSERT_TRUE(again) << "the dropped item did not register again\n" << shell.stderr_text();
        EXPECT_EQ(again->service, item_name(shell.pid()));
        EXPECT_TRUE(wait_until([&] { return !geometry(shell.tray_icon(0s)).viewable; }))
            << "the XEmbed icon stays beside the item registered again";
    }
}

using ShellStatusNotifierWithoutTray = ShellStatusNotifier;

// GNOME's AppIndicator extension at times drops the item while its watcher
// stays. With nothing on the screen to bring the window back, closing it then
// minimises it; once the item is registered again, closing hides it.
TEST_F(ShellStatusNotifierWithoutTray, ClosingMinimisesTheWindowWhileThePanelHasDroppedTheItem) {
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << "no display of our own with a window manager: " << display.failure();
    StatusNotifierWatcher watcher(bus_->address());
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_on_bus();
    const auto item = registered_item(watcher, shell);
    ASSERT_TRUE(item);
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));

    watcher.set_accepting(false);
    watcher.drop_items();
    round_trip(*item);
    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }))
        << "close left the window on the screen";
    EXPECT_EQ(wm_state(window), "Iconic")
        << "closed after the panel dropped the item, the window was hidden with nothing to bring it back";

    watcher.set_accepting(true);
    ASSERT_TRUE(watcher.wait_for_accepted(2)) << "the dropped item did not register again";
    round_trip(*item);
    command_output("xdotool windowactivate " + window);
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable && wm_state(window) == "Normal"; }));
    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }));
    EXPECT_EQ(wm_state(window), "") << "with the item back on the panel, close minimised the window";
}

TEST_F(ShellStatusNotifierWithoutTray, ClosingMinimisesTheWindowWhileTheWatcherHasNoHost) {
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << "no display of our own with a window manager: " << display.failure();
    StatusNotifierWatcher watcher(bus_->address(), false);
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_on_bus();
    ASSERT_TRUE(registered_item(watcher, shell));
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));

    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }))
        << "close left the window on the screen";
    EXPECT_EQ(wm_state(window), "Iconic") << "closed with no panel to draw the item, the window was hidden";

    // Once a panel draws the item, close hides the window again.
    watcher.set_host(true);
    command_output("xdotool windowactivate " + window);
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable && wm_state(window) == "Normal"; }));
    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }));
    EXPECT_EQ(wm_state(window), "") << "with a panel drawing the item, close minimised the window";
}

// The tray goes away while the window is hidden: the panel's watcher leaves, its
// last host does, or the panel drops the item. The window comes back minimised.
TEST_F(ShellStatusNotifierWithoutTray, AHiddenWindowComesBackMinimisedWhenThePanelGoes) {
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << "no display of our own with a window manager: " << display.failure();
    enum class Goes { kWatcher, kHost, kItem };
    for (const auto& [goes, how] :
         {std::pair{Goes::kWatcher, "the watcher leaves"}, std::pair{Goes::kHost, "the host leaves"},
          std::pair{Goes::kItem, "the panel drops the item"}}) {
        SCOPED_TRACE(how);
        auto watcher = std::make_unique<StatusNotifierWatcher>(bus_->address());
        ASSERT_TRUE(watcher->ready());
        Shell& shell = start_on_bus();
        const auto item = registered_item(*watcher, shell);
        ASSERT_TRUE(item);
        const std::string window = shell.settled_main_window();
        ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));
        item->click("Hide");
        ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; })) << "Hide did not hide the window";

        switch (goes) {
            case Goes::kWatcher:
                watcher.reset();
                break;
            case Goes::kHost:
                watcher->set_host(false);
                break;
            case Goes::kItem:
                watcher->drop_items();
                break;
        }
        EXPECT_TRUE(wait_until([&] { return wm_state(window) == "Iconic"; }))
            << "the hidden window stayed hidden with no tray left, state '" << wm_state(window) << "'";
        EXPECT_TRUE(shell.running());
        shell_.reset();
    }
}

// The same for the XEmbed icon: its tray host ends while the window is hidden.
TEST_F(ShellStatusNotifierWithoutTray, AHiddenWindowComesBackMinimisedWhenTheXEmbedTrayEnds) {
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << "no display of our own with a window manager: " << display.failure();
    TrayHost tray;
    ASSERT_TRUE(tray.ready()) << "no trayer on our display";
    Shell& shell = start_on_bus();  // no watcher on this bus
    ASSERT_FALSE(shell.tray_icon().empty()) << "the XEmbed icon did not show";
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));
    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }));
    ASSERT_EQ(wm_state(window), "") << "with the icon in a tray, close hides the window";

    tray.stop();
    EXPECT_TRUE(wait_until([&] { return wm_state(window) == "Iconic"; }))
        << "the hidden window stayed hidden with no tray left, state '" << wm_state(window) << "'";
}

TEST_F(ShellStatusNotifierWithoutTray, ClosingHidesTheWindowWhileAWatcherShowsTheItem) {
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << "no display of our own with a window manager: " << display.failure();
    StatusNotifierWatcher watcher(bus_->address());
    ASSERT_TRUE(watcher.ready());
    Shell& shell = start_on_bus();
    const auto item = registered_item(watcher, shell);
    ASSERT_TRUE(item);
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));

    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }))
        << "close left the window on the screen";
    EXPECT_EQ(command_output("xprop -id " + window + " WM_STATE").find("Iconic"), std::string::npos)
        << "with the item on a panel, close hides the window instead of minimising it";
    ASSERT_TRUE(item->activate());
    EXPECT_TRUE(wait_until([&] { return geometry(window).viewable; }));
}

// Quit from the item's menu with a real sidecar running.
class BootStatusNotifier : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        bus_ = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus_->address().empty()) << "no dbus-daemon of the test's own";
    }
    void TearDown() override {
        BootTest::TearDown();
        bus_.reset();
    }

    std::unique_ptr<PrivateSessionBus> bus_;
};

TEST_F(BootStatusNotifier, QuitFromTheMenuEndsWithStatusZeroAndLeavesNothingRunning) {
    StatusNotifierWatcher watcher(bus_->address());
    ASSERT_TRUE(watcher.ready());
    home_.set_contract_options({{"status-mode", "ready"}});
    // No page reading here, so no accessibility bus either.
    Shell& shell = start(with_entry("observed-contract-sidecar.js",
                                    {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}, {"NO_AT_BRIDGE", "1"}}));
    const auto registration = watcher.wait_for_registration();
    ASSERT_TRUE(registration) << shell.stderr_text();
    ASSERT_TRUE(wait_until([&] { return home_.log_has("served GET /__zeld_status"); }, 30s))
        << shell.stderr_text();
    const auto processes = shell.processes();
    ASSERT_EQ(named(processes, "node").size(), 1u) << describe(processes);

    // The installed tree's icons name the item.
    const ItemClient item(watcher, registration->service);
    GVariant* properties = item.properties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(string_property(properties, "IconName"), "com.pellumb.zeld");
    EXPECT_EQ(fs::path(string_property(properties, "IconThemePath")),
              installed_zeld().parent_path() / "share/icons");
    g_variant_unref(properties);

    item.click("Quit");
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    EXPECT_FALSE(fs::exists(home_.pid_file()));
    EXPECT_TRUE(left_running(processes).empty()) << describe(left_running(processes, 0s));
    EXPECT_TRUE(shell.diagnostics().empty()) << shell.stderr_text();
}

}  // namespace
}  // namespace zeld::e2e
