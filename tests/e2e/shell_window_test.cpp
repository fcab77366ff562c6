// The main window as the user sees it: size, position, boot page, close and the
// ways the shell ends.

#include <csignal>

#include "shell_support.h"

namespace zeld::e2e {
namespace {

using ShellWindow = ShellTest;

// The window is measured only once it is viewable, and the position checks use that one
// measurement.
TEST_F(ShellWindow, OpensCentredAt1280x840OnTheBootPage) {
    Shell& shell = start_shell();
    const std::string window = shell.settled_main_window();
    ASSERT_FALSE(window.empty()) << shell.stderr_text();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));
    const Geometry g = geometry(window);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 840);
    const auto root = lines(command_output("xdotool getdisplaygeometry"));
    ASSERT_FALSE(root.empty());
    int screen_width = 0, screen_height = 0;
    std::sscanf(root[0].c_str(), "%d %d", &screen_width, &screen_height);
    // Centred: the window manager centres the frame, whose title bar sits above.
    EXPECT_LE(std::abs(g.x + g.width / 2 - screen_width / 2), 2) << g.x;
    // The vertical tolerance is wider because of the title bar. On a 1920x1080 screen the centred
    // window would have y = 120, as 120 + 420 - 540 = 0; a 30 pixel title bar moves it down by 15,
    // which still passes, while 21 would fail.
    EXPECT_LE(std::abs(g.y + g.height / 2 - screen_height / 2), 20) << g.y;
    // The desktop entry (StartupWMClass) matches the window by its class.
    EXPECT_EQ(command_output("xprop -id " + window + " WM_CLASS"), "WM_CLASS(STRING) = \"zeld\", \"Zeld\"\n");

    // The boot page's background fills the window once the page is drawn.
    EXPECT_TRUE(wait_until([&] { return pixel(g.x + 4, g.y + g.height - 4) == "#07080B"; }))
        << pixel(g.x + 4, g.y + g.height - 4);
    EXPECT_TRUE(shell.running());
}

TEST_F(ShellWindow, CannotBeMadeSmallerThan800x560) {
    Shell& shell = start_shell();
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));
    // The size asked for is below the minimum in both directions, so one request tests both
    // limits.
    command_output("xdotool windowsize " + window + " 300 200");
    // There is no change to wait for when the limit holds, so a fixed pause gives a wrong resize
    // time to show.
    std::this_thread::sleep_for(500ms);
    const Geometry g = geometry(window);
    EXPECT_GE(g.width, 800);
    EXPECT_GE(g.height, 560);
}

TEST_F(ShellWindow, ClosingHidesTheWindowAndATrayLeftClickBringsItBack) {
    Shell& shell = start_shell();
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));
    // The icon must exist before the window is closed: without a tray, closing minimises the
    // window instead of hiding it.
    ASSERT_FALSE(shell.tray_icon().empty());

    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; })) << "close did not hide the window";
    // A process that is about to end may still be running at the moment its window vanishes, so
    // the check waits a little.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(shell.running()) << "closing the window ended the process";

    shell.click_tray(1);
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }))
        << "a left click did not show the window";
    // Being visible is not enough: the window must also become the active one. That can come later
    // than its appearance, so it is polled too.
    EXPECT_TRUE(
        wait_until([&] { return lines(command_output("xdotool getactivewindow")) == std::vector{window}; }));
}

// One signal to send, with the name that a failure message shows for it.
struct EndingCase {
    const char* name;
    int signal;
};

TEST_F(ShellWindow, ConsoleEventsEndTheShellWithStatusZero) {
    for (const EndingCase ending :
         {EndingCase{"SIGTERM", SIGTERM}, EndingCase{"SIGINT", SIGINT}, EndingCase{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(ending.name);
        // Each signal ends its shell, so each pass needs a new one.
        Shell& shell = start_shell();
        // Waiting for the window makes sure the shell is well under way. A signal that comes
        // before its handler is installed would end the process by the default action.
        ASSERT_FALSE(shell.main_window().empty());
        ::kill(shell.pid(), ending.signal);
        EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    }
}

// The second signal is sent without waiting for the first to take effect, so it may arrive while
// the shell is already ending. The exit status must still be zero.
TEST_F(ShellWindow, TwoConsoleEventsInARowStillEndWithStatusZero) {
    Shell& shell = start_shell();
    ASSERT_FALSE(shell.main_window().empty());
    ::kill(shell.pid(), SIGTERM);
    ::kill(shell.pid(), SIGINT);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

}  // namespace
}  // namespace zeld::e2e
