// A desktop without a tray host (no system tray, as on many Wayland and GNOME
// sessions): closing the window must not hide it where nothing can bring it
// back. It is minimised instead, and the window manager restores it.

#include "shell_support.h"

namespace zeld::e2e {
namespace {

using ShellWithoutTray = ShellTest;

TEST_F(ShellWithoutTray, ClosingMinimisesTheWindowAndTheWindowManagerBringsItBack) {
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << "no display of our own with a window manager: " << display.failure();
    Shell& shell = start_shell();
    const std::string window = shell.settled_main_window();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));

    command_output(std::string("wmctrl -c '") + kWindowTitle + "'");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }))
        << "close left the window on the screen";
    EXPECT_NE(command_output("xprop -id " + window + " WM_STATE").find("Iconic"), std::string::npos)
        << "closed without a tray, the window must be minimised, not hidden";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(shell.running()) << "closing the window ended the process";

    command_output("xdotool windowactivate " + window);
    EXPECT_TRUE(wait_until([&] { return geometry(window).viewable; }))
        << "the minimised window did not come back";
}

}  // namespace
}  // namespace zeld::e2e
