// A desktop without a tray host (no system tray, as on many Wayland and GNOME
// sessions): closing the window must not hide it where nothing can bring it
// back. It is minimised instead, and the window manager restores it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "shell_support.h"

namespace zeld::e2e {
namespace {

// A display of the test's own, with a window manager and no tray host. DISPLAY
// names it while the object lives (each test runs in a process of its own).
class DisplayWithoutTray {
public:
    DisplayWithoutTray() {
        int ends[2];
        if (::pipe(ends) != 0) return;
        xvfb_ = ::fork();
        if (xvfb_ == 0) {
            ::dup2(ends[1], 3);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        char number[32] = {};
        const ssize_t got = ::read(ends[0], number, sizeof number - 1);
        ::close(ends[0]);
        if (got <= 0) return;
        const char* previous = std::getenv("DISPLAY");
        previous_ = previous ? previous : "";
        ::setenv("DISPLAY", (":" + std::string(number, std::strlen(number) - 1)).c_str(), 1);
        window_manager_ = ::fork();
        if (window_manager_ == 0) {
            ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ready_ = wait_until(
            [] {
                return command_output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                       std::string::npos;
            },
            10s);
    }
    ~DisplayWithoutTray() {
        for (const pid_t pid : {window_manager_, xvfb_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::setenv("DISPLAY", previous_.c_str(), 1);
    }
    DisplayWithoutTray(const DisplayWithoutTray&) = delete;
    DisplayWithoutTray& operator=(const DisplayWithoutTray&) = delete;

    bool ready() const { return ready_; }

private:
    pid_t xvfb_ = -1;
    pid_t window_manager_ = -1;
    std::string previous_;
    bool ready_ = false;
};

using ShellWithoutTray = ShellTest;

TEST_F(ShellWithoutTray, ClosingMinimisesTheWindowAndTheWindowManagerBringsItBack) {
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << "no display of our own with a window manager";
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
