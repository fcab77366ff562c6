// The tray icon and its menu: Show, Hide, Open Log Directory, Quit.

#include <fstream>

#include "shell_support.h"

namespace zeld::e2e {
namespace {

using ShellTray = ShellTest;

// The three menu entries are tried in one run on the same window id, so Show has to bring back the
// very window that Hide took away. Quit comes last because it ends the process.
TEST_F(ShellTray, MenuHidesShowsAndQuits) {
    Shell& shell = start_shell();
    const std::string window = shell.settled_main_window();
    // The window has to be on screen before Hide is chosen. Otherwise the wait for "not viewable"
    // could succeed before the menu did anything.
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));

    shell.choose_from_tray_menu("hide");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; })) << "Hide did not hide the window";

    shell.choose_from_tray_menu("show");
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; })) << "Show did not show the window";

    shell.choose_from_tray_menu("quit");
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

// The window is hidden first, so that the click has something to bring back and its effect can be
// told from the starting state.
TEST_F(ShellTray, ALeftClickShowsTheWindowWithoutOpeningTheMenu) {
    Shell& shell = start_shell();
    const std::string window = shell.settled_main_window();
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));
    shell.choose_from_tray_menu("hide");
    ASSERT_TRUE(wait_until([&] { return !geometry(window).viewable; }));

    shell.click_tray(1);
    ASSERT_TRUE(wait_until([&] { return geometry(window).viewable; }));
    // A menu could open slightly later than the window. Without this pause the search below could
    // run too early and miss it.
    std::this_thread::sleep_for(300ms);
    const std::string icon = shell.tray_icon();
    // The search matches the class name exactly and prints one window id per line. The tray icon
    // is allowed beside the main window, as it may carry the same class name.
    for (const auto& w : lines(command_output("xdotool search --onlyvisible --classname '^zeld$'"))) {
        EXPECT_TRUE(w == window || w == icon) << "an unexpected window (a menu?) is open: " << w;
    }
}

TEST_F(ShellTray, OpenLogDirectoryCreatesTheLogsFolderAndHandsItToTheOpener) {
    Shell& shell = start_shell();
    ASSERT_FALSE(shell.main_window().empty());
    // With the folder gone, its presence after the menu choice shows that the choice created it,
    // not the start of the shell.
    fs::remove_all(shell.home() / "logs");

    shell.choose_from_tray_menu("logs");
    ASSERT_TRUE(wait_until([&] { return fs::exists(opened_file()); })) << shell.stderr_text();
    EXPECT_TRUE(fs::is_directory(shell.home() / "logs"));
    std::ifstream opened(opened_file());
    std::string argument;
    std::getline(opened, argument);
    EXPECT_EQ(argument, (shell.home() / "logs").string());
    EXPECT_TRUE(shell.running());
}

TEST_F(ShellTray, OpenLogDirectoryFailureIsReportedOnStandardError) {
    // A data home below a plain file: the logs folder cannot be created.
    std::ofstream(dir_ / "not-a-folder") << "x";
    // ZEL_HOME points to "home" inside a plain file, so creating any folder on that path fails
    // with ENOTDIR, which is error 20 on Linux.
    Shell& shell = start_shell({{"ZEL_HOME", (dir_ / "not-a-folder" / "home").string()}});
    ASSERT_FALSE(shell.main_window().empty());
    shell.choose_from_tray_menu("logs");
    EXPECT_TRUE(wait_until([&] {
        return shell.stderr_text().find(messages::with_prefix(messages::kOpenLogDirectoryFailedPrefix,
                                                              "Not a directory (os error 20)")) !=
               std::string::npos;
    })) << shell.stderr_text();
    // After the failure the opener must not have been called, and the shell must carry on.
    EXPECT_FALSE(fs::exists(opened_file()));
    EXPECT_TRUE(shell.running());
}

}  // namespace
}  // namespace zeld::e2e
