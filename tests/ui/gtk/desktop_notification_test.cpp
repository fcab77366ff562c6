// A notification of the running application reaches the session's
// notification server (org.freedesktop.Notifications), which the test stands
// in for on its own session bus: what a page's granted notification and a
// download saved into the Downloads folder show on the desktop.

#include "ui/gtk/desktop_notification.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace zeld::ui::gtk {
namespace {

// Plays the notification server for one notification: the test exports an object with this
// interface, takes the well-known name, registers an application and sends. The calls reach
// on_server_call while the default main context is iterated, so the loop that waits is also what
// serves them. on_server_call appends to a vector owned by the test, which must outlive the
// object's registration. Without a session bus, or with the name already owned, the test is
// skipped.
constexpr char kServerXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

struct Shown {
    std::string summary;
    std::string body;
};

// The return values must have the types declared in kServerXml, and each call is answered once,
// since the caller waits for its reply.
void on_server_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& shown = *static_cast<std::vector<Shown>*>(data);
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // Children count from 0, so 3 and 4 are the fourth and fifth arguments. "&s" borrows the
        // text from parameters, hence the copy into Shown's strings.
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        shown.push_back({summary ? summary : "", body ? body : ""});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
        // CloseNotification declares no result, and null stands for the empty tuple.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

TEST(DesktopNotification, ReachesTheSessionsNotificationServer) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) GTEST_SKIP() << "needs a session bus (run under scripts/with-display.sh)";
    GError* error = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    // Stays FALSE when the query fails, so the test then goes on as if the name were free.
    gboolean taken = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &taken);
        g_variant_unref(owner);
    }
    g_clear_error(&error);
    if (taken) {
        g_object_unref(bus);
        GTEST_SKIP() << "a notification server runs on this bus already";
    }

    std::vector<Shown> shown;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    const GDBusInterfaceVTable vtable{on_server_call, nullptr, nullptr, {}};
    const guint object = g_dbus_connection_register_object(
        bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, &shown, nullptr, nullptr);
    const guint name =
        g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);

    // The process id keeps test programs running at once on one bus from sharing an application
    // id, which would make the later one a remote of the first.
    const std::string id = "org.zeld.tests.notification" + std::to_string(::getpid());
    GApplication* application = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    ASSERT_TRUE(g_application_register(application, nullptr, nullptr));
    send_desktop_notification("Download saved", "/home/someone/Downloads/report (1).txt");
    // The iteration does not block, so the deadline is checked even when no event comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.empty() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);

    // Stops here on a timeout, before shown[0] is read from an empty vector.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Download saved");
    EXPECT_EQ(shown[0].body, "/home/someone/Downloads/report (1).txt");
    g_object_unref(application);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
}

}  // namespace
}  // namespace zeld::ui::gtk
