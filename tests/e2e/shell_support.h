#pragma once

// Drives the real zeld executable on the test display (DISPLAY from the
// environment, with openbox and trayer, as scripts/with-display.sh provides) and
// looks at it from outside with xdotool, xwininfo and wmctrl. The bodies are
// compiled once, in the e2e_shell_support library.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"

extern char** environ;

namespace zeld::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kWindowTitle = "Tessaly Desktop (Unofficial)";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

// Runs a shell command line of the test's own and returns its standard output.
std::string command_output(const std::string& command);

std::vector<std::string> lines(const std::string& text);

// ---------------------------------------------------------------------------
// Text matching with ECMAScript regular expressions (std::regex), compiled once
// here rather than in every test program.

// Whether `pattern` matches somewhere in `text`.
bool has_match(const std::string& text, const std::string& pattern);
// Sub-match `group` of the first match of `pattern` in `text`, if any.
std::optional<std::string> first_match(const std::string& text, const std::string& pattern,
                                       std::size_t group = 0);
// Sub-match `group` of every match of `pattern` in `text`, in order.
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern,
                                     std::size_t group = 0);
// Exactly `length` characters, each of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length);
// `name` as an xdotool --name pattern matching exactly that name ( "(" and ")" escaped).
std::string exact_name_pattern(std::string_view name);

// ---------------------------------------------------------------------------
// Windows on the X display.

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

Geometry geometry(const std::string& window);

// The colour of one screen pixel as "#RRGGBB".
std::string pixel(int x, int y);

// The build tree's zeld.
fs::path built_zeld();

// The tray icon window zeld's process `pid` shows (an XEmbed icon at the top of the
// screen), waited for up to `limit`; empty when none appears.
std::string tray_icon_of(pid_t pid, std::chrono::milliseconds limit);

// One zeld process (the build tree's unless `program` names another) with its own
// data home, a fast-failing boot and a recording stand-in for the system opener
// first on PATH.
class Shell {
public:
    explicit Shell(const fs::path& dir, std::map<std::string, std::string> extra_env = {},
                   fs::path program = built_zeld());
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    fs::path home() const { return dir_ / "home"; }
    fs::path opened_file() const { return dir_ / "opened"; }
    pid_t pid() const { return pid_; }
    bool running() { return !exit_status_ && !reap(0); }

    // Starts another zeld with the same environment and returns its exit status.
    std::optional<int> launch_again(std::chrono::milliseconds limit = 20s);

    // The exit status once the process has ended (128 + signal for a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);

    std::string stderr_text() const;

    // The main window's X id, once mapped.
    std::string main_window(std::chrono::milliseconds limit = 30s);

    // The main window once it is shown and the boot has settled. The boot of these
    // tests fails fast (no runtime); its failure path shows and focuses the window
    // once, which must not race with a test that hides or minimises it.
    std::string settled_main_window();

    // The tray icon's X window: the process's small window inside the tray.
    std::string tray_icon(std::chrono::milliseconds limit = 30s);

    void click_tray(int button);

    // Opens the tray menu with a right click and clicks the item with `id`.
    void choose_from_tray_menu(const std::string& id);

private:
    pid_t spawn();
    void start() { pid_ = spawn(); }
    static int decode(int status);
    bool reap(int flags);

    fs::path dir_;
    fs::path program_;
    std::vector<std::string> env_text_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

// A display of the test's own, with a window manager and no tray host. DISPLAY
// names it while the object lives (each test runs in a process of its own).
class DisplayWithoutTray {
public:
    DisplayWithoutTray();
    ~DisplayWithoutTray();
    DisplayWithoutTray(const DisplayWithoutTray&) = delete;
    DisplayWithoutTray& operator=(const DisplayWithoutTray&) = delete;

    bool ready() const { return ready_; }
    // Why the display is not ready: which program did not come up, and how it
    // ended if it did; empty when ready.
    std::string failure() const;

private:
    pid_t xvfb_ = -1;
    pid_t window_manager_ = -1;
    std::string number_;
    std::string previous_;
    bool ready_ = false;
};

// A tray host (trayer) on the display DISPLAY names, until stopped or
// destroyed: stopping it is a panel that ends.
class TrayHost {
public:
    TrayHost();
    ~TrayHost() { stop(); }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool ready() const { return ready_; }

    void stop();

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The window's state as its window manager records it: "Iconic" when minimised,
// "Normal" when shown, empty when withdrawn (hidden).
std::string wm_state(const std::string& window);

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Shell& start_shell(std::map<std::string, std::string> extra_env = {}, fs::path program = built_zeld());

    fs::path dir_;
    std::unique_ptr<Shell> shell_;
};

}  // namespace zeld::e2e
