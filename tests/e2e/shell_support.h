#pragma once

// Drives the real zeld executable on the test display (DISPLAY from the
// environment, with openbox and trayer, as scripts/with-display.sh provides) and
// looks at it from outside: its windows and tray menu with xdotool, xwininfo and
// wmctrl, its processes through /proc, the page its window shows through the
// accessibility tree (boot_page_text.py). The bodies are compiled once, in the
// e2e_shell_support library.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "support/proc_text.h"

extern char** environ;

namespace zeld::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kWindowTitle = "Tessaly Desktop (Unofficial)";

// The boot page's own fixed texts (frontend/index.html).
inline constexpr std::string_view kErrorStatus = "The local host did not become ready.";
inline constexpr std::string_view kMigrationStatus = "Imported existing CLI data into the desktop home.";
inline constexpr std::string_view kBootPageUrl = "zeld://localhost/index.html";
inline constexpr std::string_view kExampleAppTitle = "zeld example app";
inline constexpr std::string_view kContractSidecarTitle = "contract sidecar";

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

// Where the item `id` of the open tray menu lies, as a fraction of the menu's
// height from its top: the middle of its row, the rows being core::kTrayMenu's
// top to bottom and a separator's half an item's height.
double tray_menu_place(std::string_view id);

// ---------------------------------------------------------------------------
// Processes, seen through /proc.

using ProcessInfo = testing_support::ProcessStat;

inline std::optional<ProcessInfo> process_info(pid_t pid) { return testing_support::process_stat(pid); }

// Still the same process, and not a zombie waiting for its parent.
bool is_alive(const ProcessInfo& process);
bool is_alive(pid_t pid);

std::vector<ProcessInfo> all_processes();

// Every living process below `root` (not `root` itself).
std::vector<ProcessInfo> descendants(pid_t root);

std::vector<ProcessInfo> named(const std::vector<ProcessInfo>& processes, std::string_view name);

std::string describe(const std::vector<ProcessInfo>& processes);

std::vector<ProcessInfo> still_alive(const std::vector<ProcessInfo>& processes);

// Waits a little for processes that were told to end (the web view's helpers end
// when their connection to the ended shell closes) and says which are left.
std::vector<ProcessInfo> left_running(const std::vector<ProcessInfo>& processes,
                                      std::chrono::milliseconds limit = 5s);

// ---------------------------------------------------------------------------
// The page the window shows, read through the accessibility tree.

struct Page {
    std::string document;  // the page title
    std::string url;
    std::map<std::string, std::string> ids;  // element id -> its text
    std::vector<std::string> texts;
    int width = 0;  // the page's viewport, 0 when unknown
    int height = 0;

    std::string id(const std::string& name) const {
        const auto found = ids.find(name);
        return found == ids.end() ? std::string() : found->second;
    }
    std::string status() const { return id("status"); }
    std::string detail() const { return id("detail"); }
    bool is_boot_page() const { return url == kBootPageUrl; }
    bool shows_error(std::string_view message) const {
        return is_boot_page() && status() == kErrorStatus && detail() == message;
    }
    bool is_example_app() const { return document == kExampleAppTitle && id("info").starts_with("Node.js "); }
};

std::ostream& operator<<(std::ostream& out, const Page& page);

std::optional<Page> read_page(pid_t pid);

// ---------------------------------------------------------------------------
// One zeld process.

struct Launch {
    fs::path program;  // the build tree's zeld when empty (BootTest::start: the installed one)
    // Set (a value) or unset (no value) on top of the base environment: the test's
    // own without its ZEL_ variables and NO_AT_BRIDGE (the page is read through the
    // accessibility bridge), with a data home, workspace and (absent) legacy home
    // in the test's folder.
    std::map<std::string, std::optional<std::string>> env;
    fs::path working_dir;          // the test's folder when empty
    bool own_session_bus = false;  // run under a dbus-run-session of its own
};

// One zeld process, started at construction with its standard error in the test's
// folder (`name`.stderr), ended with everything it started when destroyed.
class Shell {
public:
    Shell(const fs::path& dir, const std::string& name, Launch launch);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    pid_t pid() const { return pid_; }
    fs::path home() const { return dir_ / "home"; }
    std::chrono::steady_clock::time_point launched() const { return launched_; }
    fs::path stderr_path() const { return dir_ / (name_ + ".stderr"); }
    std::string stderr_text() const;

    // The "desktop: " lines on standard error.
    std::vector<std::string> diagnostics() const;
    bool has_diagnostic(const std::string& line) const;
    bool wait_for_diagnostic(const std::string& line, std::chrono::milliseconds limit = 30s) const;

    void send(int signal) const;
    bool running() { return !reap(); }

    // The exit status once the process has ended (128 + signal for a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);

    // Starts another zeld the same way (its standard error into the same file) and
    // returns its exit status.
    std::optional<int> launch_again(std::chrono::milliseconds limit = 20s);

    std::vector<ProcessInfo> processes() const { return descendants(pid_); }

    std::optional<Page> page() const { return read_page(pid_); }

    // Waits until the page read from the window satisfies `done`; `last` gets the
    // last page read either way.
    template <class Done>
    bool wait_for_page(Done done, Page& last, std::chrono::milliseconds limit = 30s) const {
        return wait_until(
            [&] {
                if (auto page = read_page(pid_)) {
                    last = *page;
                    return done(last);
                }
                return false;
            },
            limit);
    }

    // The main window's X id, once mapped.
    std::string main_window(std::chrono::milliseconds limit = 30s);

    // The main window once it is shown and the boot has settled. The boot of a
    // fast-failing launch (no runtime) shows and focuses the window once on its
    // failure path, which must not race with a test that hides or minimises it.
    std::string settled_main_window();

    // The tray icon's X window: the process's small window inside the tray.
    std::string tray_icon(std::chrono::milliseconds limit = 30s) const;

    void click_tray(int button) const;

    // Opens the tray menu with a right click and clicks the item with `id`.
    void choose_from_tray_menu(std::string_view id) const;
    void quit_from_tray() const { choose_from_tray_menu("quit"); }

private:
    pid_t spawn() const;
    bool reap();

    fs::path dir_;
    std::string name_;
    fs::path program_;
    fs::path working_dir_;
    std::vector<std::string> argv_;
    std::vector<std::string> env_text_;
    pid_t wrapper_ = -1;  // the process started: zeld, or the dbus-run-session around it
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point launched_;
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

// A folder of the running test's own below the system's temporary folder, named
// `prefix`, this process's id and the test's name; made empty.
fs::path make_test_folder(std::string_view prefix);

// Removes a test's folder, waiting a moment for the web view's own processes,
// which may still be closing the page's storage there after the shell has ended.
void remove_test_folder(const fs::path& dir);

// Shells of the build tree with a fast-failing boot (no runtime, no entry) and a
// recording stand-in for the system opener first on PATH, in a folder of the test's
// own. Skipped without DISPLAY.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Shell& start_shell(std::map<std::string, std::string> extra_env = {}, fs::path program = built_zeld());

    // What the opener stand-in was asked to open, one line each; absent until asked.
    fs::path opened_file() const { return dir_ / "opened"; }

    fs::path dir_;
    std::unique_ptr<Shell> shell_;
};

}  // namespace zeld::e2e
