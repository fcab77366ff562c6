#pragma once

// Whole boots of the installed zeld on the test display: a real web view, a real
// node sidecar, real files under a data home of the test's own. The page the
// window shows is read from outside through the accessibility tree
// (boot_page_text.py); processes are followed through /proc. The bodies are
// compiled once, in the e2e_boot_support library.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "shell_support.h"

namespace zeld::e2e {

// The boot page's own fixed texts (frontend/index.html).
inline constexpr std::string_view kErrorStatus = "The local host did not become ready.";
inline constexpr std::string_view kMigrationStatus = "Imported existing CLI data into the desktop home.";
inline constexpr std::string_view kBootPageUrl = "zeld://localhost/index.html";
inline constexpr std::string_view kExampleAppTitle = "zeld example app";
inline constexpr std::string_view kContractSidecarTitle = "contract sidecar";

std::string read_text(const fs::path& path);
void write_text(const fs::path& path, std::string_view text);

// ---------------------------------------------------------------------------
// Processes, seen through /proc.

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    unsigned long long start = 0;  // start time in clock ticks since boot
    std::string name;

    bool operator<(const ProcessInfo& other) const { return pid < other.pid; }
};

std::optional<ProcessInfo> process_info(pid_t pid);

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
// The installed tree (zeld, zeld-keeper, app/lib/bin.js), installed once per
// test program into a temporary prefix with the build's own install rules.

class InstalledTree {
public:
    // The prefix, or an empty path when the install failed.
    static const fs::path& root();

private:
    InstalledTree();
    ~InstalledTree();
    fs::path root_;
};

fs::path installed_zeld();
fs::path fixture(std::string_view name);

// The node runtime on PATH, as a shell would find it.
std::string node_path();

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

// The address of the session's accessibility bus, for a shell started in a
// session bus of its own that must still be seen by boot_page_text.py.
std::string accessibility_bus_address();

// ---------------------------------------------------------------------------
// The data home's files.

struct DataHome {
    fs::path dir;

    fs::path pid_file() const { return dir / "sidecar.pid"; }
    fs::path sidecar_log() const { return dir / "logs" / "sidecar.log"; }
    fs::path crash_log() const { return dir / "logs" / "crash.log"; }
    std::string log_text() const { return read_text(sidecar_log()); }
    bool log_has(std::string_view text) const { return log_text().find(text) != std::string::npos; }
    // The requests observed-contract-sidecar.js received, each recorded before its answer.
    std::string served_text() const { return read_text(dir / "served.txt"); }

    // The sidecar's process id as the pid file records it.
    std::optional<pid_t> recorded_pid() const;

    // Options for the contract sidecar fixtures.
    void set_contract_options(const nlohmann::json& options) const;
};

// ---------------------------------------------------------------------------
// One zeld process.

struct Launch {
    fs::path program;  // the installed zeld when empty
    // Set (a value) or unset (no value) on top of the test's base environment.
    std::map<std::string, std::optional<std::string>> env;
    fs::path working_dir;          // the test's folder when empty
    bool own_session_bus = false;  // run under a dbus-run-session of its own
};

class BootShell {
public:
    BootShell(const fs::path& dir, const std::string& name, Launch launch);
    BootShell(const BootShell&) = delete;
    BootShell& operator=(const BootShell&) = delete;
    ~BootShell();

    pid_t pid() const { return pid_; }
    std::chrono::steady_clock::time_point launched() const { return launched_; }
    fs::path stderr_path() const { return dir_ / (name_ + ".stderr"); }
    std::string stderr_text() const { return read_text(stderr_path()); }

    // The "desktop: " lines on standard error.
    std::vector<std::string> diagnostics() const;
    bool has_diagnostic(const std::string& line) const;
    bool wait_for_diagnostic(const std::string& line, std::chrono::milliseconds limit = 30s) const;

    void send(int signal) const;
    bool running() { return !reap(); }

    // The exit status once the process has ended (128 + signal for a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);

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

    // Opens the tray menu with a right click and clicks Quit.
    void quit_from_tray() const;

private:
    std::string find_window(const std::string& title) const;
    pid_t spawn(const Launch& launch, const std::map<std::string, std::string>& env);
    bool reap();

    fs::path dir_;
    std::string name_;
    pid_t wrapper_ = -1;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point launched_;
    std::optional<int> exit_status_;
};

// ---------------------------------------------------------------------------

class BootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The installed tree and a fresh folder of this test's own, with its data home.
    void prepare_test_folder();

    BootShell& start(Launch launch = {}, const std::string& name = "zeld");

    // A launch of the installed zeld with a fixture sidecar as its entry.
    static Launch with_entry(std::string_view fixture_name,
                             std::map<std::string, std::optional<std::string>> env = {});

    // Waits for the example application to be up in the window.
    static void expect_example_app(const BootShell& shell, std::chrono::milliseconds limit = 40s);

    fs::path dir_;
    DataHome home_;
    std::vector<std::unique_ptr<BootShell>> shells_;
};

}  // namespace zeld::e2e
