// A second launch hands over to the running shell: it ends with status 0 and the
// first shell's window comes back, restored if it was minimised. Both with the
// desktop's message bus and with the shell's own guard when there is none.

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

INSTANTIATE_TEST_SUITE_P(Guards, ShellSecondLaunch,
                         ::testing::Values(GuardCase{"SessionBus", false}, GuardCase{"OwnGuard", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeld::e2e
