// A second launch hands over to the running shell: it ends with status 0 and the
// first shell's window comes back, restored if it was minimised. Both with the
// desktop's message bus and with the shell's own guard when there is none; also
// while the first is still starting its user interface (it claims the instance
// before it loads anything else).

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell_support.h"

namespace zeld::e2e {
namespace {

using ShellInstance = ShellTest;

struct GuardCase {
    const char* name;
    bool without_session_bus;
};

void PrintTo(const GuardCase& guard, std::ostream* out) { *out << guard.name; }

class ShellSecondLaunch : public ShellTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(ShellSecondLaunch, EndsWithStatusZeroAndRestoresTheMinimisedWindow) {
    std::map<std::string, std::string> env;
    std::string runtime_dir;
    if (GetParam().without_session_bus) {
        // A short private runtime folder of this test's own (socket paths are short).
        char name[] = "/tmp/zeld-rt-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        runtime_dir = name;
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
        env["XDG_RUNTIME_DIR"] = runtime_dir;
    }
    struct RemoveAtEnd {
        std::string dir;
        ~RemoveAtEnd() {
            if (!dir.empty()) fs::remove_all(dir);
        }
    } remove_runtime_dir{runtime_dir};
    Shell& shell = start_shell(env);
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; })) << shell.stderr_text();

    command_output("xdotool windowminimize " + window);
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; })) << "the window did not minimise";

    EXPECT_EQ(shell.launch_again(), 0);
    EXPECT_TRUE(wait_until([&] { return geometry(window).viewable; }))
        << "the first window did not come back";
    EXPECT_TRUE(
        wait_until([&] { return lines(command_output("xdotool getactivewindow")) == std::vector{window}; }));

    // Still exactly one shell window.
    EXPECT_EQ(
        lines(command_output(std::string("xdotool search --onlyvisible --name '^Tessaly Desktop'"))).size(),
        1u);
    EXPECT_TRUE(shell.running());

    // A hidden (closed) window comes back the same way.
    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }));
    EXPECT_EQ(shell.launch_again(), 0);
    EXPECT_TRUE(wait_until([&] { return geometry(window).viewable; }));
    if (!runtime_dir.empty()) {
        EXPECT_TRUE(fs::exists(fs::path(runtime_dir) / "com.pellumb.zeld.instance.sock"));
    }
    EXPECT_EQ(shell.stderr_text().find(messages::kSingleInstanceUnavailablePrefix), std::string::npos)
        << shell.stderr_text();
}

constexpr const char* kApplicationXml = R"xml(
<node>
  <interface name="org.gtk.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
  </interface>
</node>)xml";

// A first instance that is still starting: it owns the application's name on the
// session bus from the start, but answers activations only once `answer_after`
// has passed (a shell whose user interface is still loading). Counts them.
class StartingFirstInstance {
public:
    explicit StartingFirstInstance(std::chrono::milliseconds answer_after) {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) return;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "com.pellumb.zeld", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5'000, nullptr, nullptr);
        if (!reply) return;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        owns_name_ = result == 1;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this, answer_after] { answer_from(answer_after); });
    }
    ~StartingFirstInstance() {
        if (thread_.joinable()) {
            g_main_loop_quit(loop_);
            thread_.join();
        }
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
        if (bus_) g_object_unref(bus_);  // the name goes with the connection
    }

    bool owns_name() const { return owns_name_; }
    int activations() const { return activations_.load(); }

private:
    void answer_from(std::chrono::milliseconds answer_after) {
        g_main_context_push_thread_default(context_);
        GSource* timer = g_timeout_source_new(static_cast<guint>(answer_after.count()));
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                static_cast<StartingFirstInstance*>(data)->start_answering();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer, context_);
        g_source_unref(timer);
        g_main_loop_run(loop_);
        if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
        g_main_context_pop_thread_default(context_);
    }

    void start_answering() {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kApplicationXml, nullptr);
        static const GDBusInterfaceVTable vtable{
            .method_call =
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer data) {
                    ++static_cast<StartingFirstInstance*>(data)->activations_;
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
            .get_property = nullptr,
            .set_property = nullptr,
            .padding = {}};
        registration_ = g_dbus_connection_register_object(bus_, "/com/pellumb/zeld", node->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }

    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint registration_ = 0;
    bool owns_name_ = false;
    std::atomic<int> activations_{0};
    std::thread thread_;
};

// A launch while the first instance owns its name but does not answer yet waits
// for it, hands over and ends with status 0, having started nothing of its own
// (its boot, on a runtime that does not exist, would have failed on standard
// error).
TEST_F(ShellInstance, ALaunchWhileTheFirstIsStillStartingWaitsAndHandsOver) {
    StartingFirstInstance first(std::chrono::milliseconds(700));
    ASSERT_TRUE(first.owns_name()) << "no session bus, or the name is taken";
    Shell& second = start_shell();
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(20)), 0) << second.stderr_text();
    EXPECT_EQ(first.activations(), 1);
    const std::string errors = second.stderr_text();
    EXPECT_EQ(errors.find(messages::kBootFailedPrefix), std::string::npos) << errors;
    EXPECT_EQ(errors.find(messages::kInstanceActivationUnanswered), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Guards, ShellSecondLaunch,
                         ::testing::Values(GuardCase{"SessionBus", false}, GuardCase{"OwnGuard", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeld::e2e
