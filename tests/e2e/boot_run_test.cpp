// Whole runs of the installed zeld with a real sidecar: a boot that reaches the
// example application and ends by the tray's Quit; the build tree's zeld
// contained like the installed one; a crash after the boot; the
// sidecar dying under a running application; the page's web process ending
// under it; and a shutdown while the boot is still waiting for the sidecar.

#include <signal.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "boot_support.h"
#include "sidecar/launch.h"
#include "support/proc_text.h"

namespace zeld::e2e {
namespace {

using BootRun = BootTest;

std::string boot_failed(std::string_view message) {
    return messages::with_prefix(messages::kBootFailedPrefix, message);
}

TEST_F(BootRun, InstalledTreeShowsTheExampleAppAndQuitFromTheTrayLeavesNothingRunning) {
    // Runtime from PATH and entry from the installed tree: no overrides.
    Shell& shell =
        start(Launch{{}, {{"ZEL_NODE_PATH", std::nullopt}, {"ZEL_WEB_BIN", std::nullopt}}, {}, false});
    expect_example_app(shell);
    Page page;
    ASSERT_TRUE(shell.wait_for_page([](const Page& p) { return p.is_example_app(); }, page, 5s)) << page;
    EXPECT_NE(page.id("info").find((dir_ / "workspace").string()), std::string::npos) << page;

    EXPECT_TRUE(has_match(home_.log_text(), R"((^|\n)zel web: http://127\.0\.0\.1:\d+\n)"))
        << home_.log_text();
    EXPECT_TRUE(home_.log_has("desktop client connected\n")) << home_.log_text();

    const auto recorded = home_.recorded_pid();
    ASSERT_TRUE(recorded) << "no sidecar.pid while the application runs";
    const auto processes = shell.processes();
    const auto sidecars = named(processes, "node");
    ASSERT_EQ(sidecars.size(), 1u) << describe(processes);
    EXPECT_EQ(sidecars.front().pid, *recorded);
    EXPECT_EQ(named(processes, "zeld-keeper").size(), 1u) << describe(processes);
    const std::string command_line =
        testing_support::read_proc_text(testing_support::proc_entry(*recorded, "cmdline"));
    EXPECT_NE(command_line.find((InstalledTree::root() / "app" / "lib" / "bin.js").string()),
              std::string::npos);

    shell.quit_from_tray();
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    EXPECT_FALSE(fs::exists(home_.pid_file()));
    EXPECT_TRUE(left_running(processes).empty()) << describe(left_running(processes, 0s));
    EXPECT_TRUE(shell.diagnostics().empty()) << shell.stderr_text();
}

// A developer's run of the build tree's zeld is contained like a user's: the
// keeper beside it holds the sidecar, and a kill -9 of the shell takes it along.
TEST_F(BootRun, TheBuildTreesZeldKeepsItsSidecarContained) {
    Launch launch = with_entry("observed-contract-sidecar.js");
    launch.program = built_zeld();
    Shell& shell = start(launch);
    ASSERT_TRUE(wait_until([&] { return !named(shell.processes(), "node").empty(); }, 30s))
        << shell.stderr_text();
    const auto processes = shell.processes();
    const auto keepers = named(processes, "zeld-keeper");
    ASSERT_EQ(keepers.size(), 1u) << describe(processes) << shell.stderr_text();
    EXPECT_EQ(shell.stderr_text().find(messages::kJobAssignFailedPrefix), std::string::npos)
        << shell.stderr_text();

    shell.send(SIGKILL);
    ASSERT_TRUE(shell.wait_exit());
    EXPECT_TRUE(left_running(processes).empty()) << describe(left_running(processes, 0s));
}

// The port a sidecar announces may be served by a process it started: a worker
// that owns the listener is one of the sidecar's own.
TEST_F(BootRun, ASidecarWhoseChildServesItsPortBoots) {
    home_.set_contract_options({{"serve-from", "child"}});
    Shell& shell = start(with_entry("contract-sidecar.js"));
    Page page;
    EXPECT_TRUE(
        shell.wait_for_page([](const Page& p) { return p.document == kContractSidecarTitle; }, page, 40s))
        << page << shell.stderr_text();
    EXPECT_TRUE(shell.diagnostics().empty()) << shell.stderr_text();
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

TEST_F(BootRun, CrashAfterTheBootIsRecordedTakesTheSidecarAlongAndNoSecretIsWrittenAnywhere) {
    const std::string earlier = "zeld fatal failure at an earlier run\n";
    write_file(home_.crash_log(), earlier);
    Shell& shell = start(with_entry("secret-witness-app.js"));
    expect_example_app(shell);
    const auto processes = shell.processes();
    ASSERT_EQ(named(processes, "node").size(), 1u) << describe(processes);
    ASSERT_EQ(named(processes, "zeld-keeper").size(), 1u) << describe(processes);

    shell.send(SIGSEGV);
    const auto status = shell.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_GE(*status, 128) << "a crash ends the process abnormally";

    const std::string crash_log = read_file(home_.crash_log());
    EXPECT_TRUE(crash_log.starts_with(earlier)) << crash_log;
    const std::string added = crash_log.substr(std::min(earlier.size(), crash_log.size()));
    EXPECT_TRUE(added.starts_with("zeld fatal failure at ")) << crash_log;
    EXPECT_NE(added.find("signal SIGSEGV"), std::string::npos) << crash_log;
    EXPECT_TRUE(added.ends_with("\n")) << crash_log;
    EXPECT_TRUE(left_running(processes).empty()) << describe(left_running(processes, 0s));

    // The sidecar wrote down the secrets it was given, outside the data home.
    const auto secrets = nlohmann::json::parse(read_file(dir_ / "received-secrets.json"), nullptr, false);
    ASSERT_TRUE(secrets.is_object());
    const std::string token = secrets.value("token", "");
    const std::string nonce = secrets.value("nonce", "");
    ASSERT_TRUE(is_lower_hex(token, 64)) << token;
    ASSERT_TRUE(is_lower_hex(nonce, 64)) << nonce;
    ASSERT_NE(token, nonce);

    std::map<fs::path, std::string> written{{shell.stderr_path(), shell.stderr_text()}};
    for (const auto& entry : fs::recursive_directory_iterator(home_.dir)) {
        if (entry.is_regular_file()) written[entry.path()] = read_file(entry.path());
    }
    EXPECT_TRUE(written.contains(home_.sidecar_log()));
    EXPECT_TRUE(written.contains(home_.crash_log()));
    for (const auto& [path, text] : written) {
        EXPECT_EQ(text.find(token), std::string::npos) << "the token is in " << path;
        EXPECT_EQ(text.find(nonce), std::string::npos) << "the nonce is in " << path;
    }
}

TEST_F(BootRun, SidecarKilledUnderTheRunningAppBringsBackTheBootPageWithinSeconds) {
    Shell& shell = start(with_entry("secret-witness-app.js"));
    expect_example_app(shell);
    const auto sidecar = home_.recorded_pid();
    ASSERT_TRUE(sidecar);

    const auto killed = std::chrono::steady_clock::now();
    ::kill(*sidecar, SIGKILL);
    const std::string line = boot_failed(messages::kLocalHostStopped);
    ASSERT_TRUE(shell.wait_for_diagnostic(line, 10s)) << shell.stderr_text();
    const auto noticed = std::chrono::steady_clock::now() - killed;
    EXPECT_LT(noticed, 5s) << "the watch looks every 2 s";
    std::cout << "[ measured ] sidecar death noticed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count() << " ms\n";

    Page page;
    EXPECT_TRUE(shell.wait_for_page([](const Page& p) { return p.shows_error(messages::kLocalHostStopped); },
                                    page, 10s))
        << page;
    EXPECT_FALSE(fs::exists(home_.pid_file()));
    EXPECT_TRUE(shell.running());

    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

// The variable names in the first column of the sidecar guide's table of the
// sidecar's environment (section "The environment it gets", up to the next heading).
std::set<std::string> environment_names_in_the_guide() {
    const std::string guide = read_file(ZELD_SIDECAR_GUIDE_FILE);
    const auto start = guide.find("\n## The environment it gets\n");
    if (start == std::string::npos) return {};
    const auto end = guide.find("\n#", start + 1);
    std::set<std::string> names;
    std::istringstream section(guide.substr(start, end - start));
    for (std::string row; std::getline(section, row);) {
        if (!row.starts_with("| `")) continue;
        const std::string first_column = row.substr(0, row.find(" | ", 2));
        for (auto& name : all_matches(first_column, "`([^`]+)`", 1)) names.insert(std::move(name));
    }
    return names;
}

// What a user's session may hold for each passed variable the test run lacks:
// values that leave zeld and its web view working.
std::string stand_in_value(const std::string& name, const fs::path& dir) {
    const std::map<std::string, std::string> values = {
        {"HOME", dir.string()},
        {"PATH", "/usr/bin:/bin"},
        {"SHELL", "/bin/sh"},
        {"TERM", "dumb"},
        {"TMPDIR", "/tmp"},
        {"TEMP", "/tmp"},
        {"TMP", "/tmp"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
        {"LC_CTYPE", "C.UTF-8"},
        {"TZ", "UTC"},
        {"NO_PROXY", "127.0.0.1,localhost"},
        {"no_proxy", "127.0.0.1,localhost"},
        {"SSL_CERT_DIR", "/etc/ssl/certs"},
        {"SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"},
        {"NODE_EXTRA_CA_CERTS", "/etc/ssl/certs/ca-certificates.crt"},
    };
    const auto found = values.find(name);
    return found != values.end() ? found->second : "set-for-the-guide-check";
}

// The guide's table against a real boot: with every listed or passed variable set
// for zeld, and some that are neither, the sidecar receives exactly the listed names.
TEST_F(BootRun, TheSidecarGetsExactlyTheEnvironmentTheGuideLists) {
    const std::set<std::string> listed = environment_names_in_the_guide();
    ASSERT_GT(listed.size(), 4u) << "no environment table in " << ZELD_SIDECAR_GUIDE_FILE;
    const std::set<std::string> set_by_zeld = {"ZEL_HOME", "ZEL_DESKTOP_TOKEN", "ZEL_DESKTOP_BOOTSTRAP_NONCE",
                                               "NODE_PATH"};
    for (const auto& name : set_by_zeld) ASSERT_TRUE(listed.contains(name)) << name;

    // An entry laid out as shipped, with a node_modules folder in its package.
    const fs::path entry = dir_ / "package" / "lib" / "bin.js";
    write_file(entry, "require(" + nlohmann::json(fixture("contract-sidecar.js").string()).dump() + ");\n");
    fs::create_directories(dir_ / "package" / "node_modules");
    home_.set_contract_options({{"record", "received-environment.json"}, {"status-mode", "ready"}});

    std::map<std::string, std::optional<std::string>> env = {
        {"ZEL_WEB_BIN", entry.string()},
        {"LC_MESSAGES", "C"},
        {"LC_TIME", "C"},
        {"NODE_OPTIONS", "--no-warnings"},
        {"NODE_ENV", "production"},
        {"PORT", "3000"},
        {"DATABASE_URL", "postgres://localhost/guide"},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"ZEL_DESKTOP_TOKEN", "the-shell-s-own"},
        {"NODE_PATH", "/the/shell/s/own"},
    };
    // Every name the guide lists and every name zeld passes on is set for zeld, so
    // that a name missing from either side shows.
    std::set<std::string> offered = listed;
    offered.insert(sidecar::SIDECAR_ENV_ALLOW_LIST.begin(), sidecar::SIDECAR_ENV_ALLOW_LIST.end());
    std::map<std::string, std::string> expected_values;
    for (const auto& name : offered) {
        if (set_by_zeld.contains(name)) continue;
        const char* own = std::getenv(name.c_str());
        if (own && *own) {
            expected_values[name] = own;
        } else {
            env[name] = expected_values[name] = stand_in_value(name, dir_);
        }
    }
    Shell& shell = start(Launch{{}, env, {}, false});

    const fs::path record_file = home_.dir / "received-environment.json";
    nlohmann::json record;
    ASSERT_TRUE(wait_until(
        [&] {
            record = nlohmann::json::parse(read_file(record_file), nullptr, /*allow_exceptions=*/false);
            return record.is_object();
        },
        30s))
        << shell.stderr_text();
    const auto received = record["env"].get<std::map<std::string, std::string>>();
    std::vector<std::string> not_listed;
    for (const auto& [name, value] : received) {
        if (!listed.contains(name)) not_listed.push_back(name);
    }
    EXPECT_TRUE(not_listed.empty()) << "received, not in the guide: " << ::testing::PrintToString(not_listed);
    std::vector<std::string> not_received;
    for (const auto& name : listed) {
        if (!received.contains(name)) not_received.push_back(name);
    }
    EXPECT_TRUE(not_received.empty())
        << "in the guide, not received: " << ::testing::PrintToString(not_received);

    const auto value_of = [&](const std::string& name) {
        const auto found = received.find(name);
        return found == received.end() ? std::string("(not received)") : found->second;
    };
    for (const auto& [name, value] : expected_values) {
        if (received.contains(name)) {
            EXPECT_EQ(value_of(name), value) << name;
        }
    }
    EXPECT_EQ(value_of("ZEL_HOME"), home_.dir.string());
    EXPECT_EQ(value_of("NODE_PATH"), (dir_ / "package" / "node_modules").string());
    EXPECT_TRUE(is_lower_hex(value_of("ZEL_DESKTOP_TOKEN"), 64));
    EXPECT_TRUE(is_lower_hex(value_of("ZEL_DESKTOP_BOOTSTRAP_NONCE"), 64));
    EXPECT_NE(value_of("ZEL_DESKTOP_TOKEN"), value_of("ZEL_DESKTOP_BOOTSTRAP_NONCE"));

    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

// A shutdown while the boot waits on the sidecar.
struct WaitCase {
    const char* name;
    nlohmann::json options;    // for the contract sidecar
    const char* waiting_once;  // the sidecar log line that shows the wait has begun ("": the launch)
    bool from_tray;            // the tray's Quit, else SIGTERM
};

void PrintTo(const WaitCase& wait, std::ostream* out) { *out << wait.name; }

class BootShutdownWhileWaiting : public BootTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(BootShutdownWhileWaiting, EndsWithStatusZeroAndNoSidecarLeft) {
    const WaitCase& wait = GetParam();
    home_.set_contract_options(wait.options);
    Shell& shell = start(with_entry("observed-contract-sidecar.js"));
    auto waiting = [&] {
        if (*wait.waiting_once) return home_.log_has(wait.waiting_once);
        return fs::exists(home_.pid_file()) && !named(shell.processes(), "node").empty();
    };
    ASSERT_TRUE(wait_until(waiting, 30s)) << home_.log_text() << shell.stderr_text();
    const auto processes = shell.processes();
    ASSERT_EQ(named(processes, "node").size(), 1u) << describe(processes);
    ASSERT_TRUE(fs::exists(home_.pid_file()));

    if (wait.from_tray) {
        shell.quit_from_tray();
    } else {
        shell.send(SIGTERM);
    }
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    EXPECT_TRUE(left_running(processes).empty()) << describe(left_running(processes, 0s));
    EXPECT_FALSE(fs::exists(home_.pid_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, BootShutdownWhileWaiting,
    ::testing::Values(WaitCase{"ReadyLineBySigterm", {{"ready-line", "never"}}, "", false},
                      WaitCase{
                          "ClientByTrayQuit", {{"status-mode", "never"}}, "served GET /__zeld_status", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The page's web process ends under the running application (a crash, the
// memory limit, a kill): the window loads the page again. One that keeps ending
// within a short while sends the window back to the boot page with a plain
// message.
TEST_F(BootRun, AnEndedWebProcessIsReloadedAndOneThatKeepsEndingLeavesAMessageOnTheBootPage) {
    Shell& shell =
        start(Launch{{}, {{"ZEL_NODE_PATH", std::nullopt}, {"ZEL_WEB_BIN", std::nullopt}}, {}, false});
    expect_example_app(shell);

    std::set<pid_t> killed;
    auto kill_web_process = [&] {
        std::optional<ProcessInfo> found;
        wait_until([&] {
            for (const auto& process : named(shell.processes(), "WebKitWebProces")) {
                if (!killed.contains(process.pid)) found = process;
            }
            return found.has_value();
        });
        ASSERT_TRUE(found) << "no (new) web process: " << describe(shell.processes());
        ::kill(found->pid, SIGKILL);
        killed.insert(found->pid);
    };

    // Each new web process is ended once it shows the page: one ended while WebKit
    // is still starting it takes the whole shell down (WebKit's own abort).
    Page page;
    for (int ending = 1; ending <= 2; ++ending) {
        kill_web_process();
        ASSERT_TRUE(shell.wait_for_page([](const Page& p) { return p.is_example_app(); }, page))
            << "the window did not load the page again after ending " << ending << "\n"
            << page;
    }
    kill_web_process();  // the third within a minute
    EXPECT_TRUE(shell.wait_for_page(
        [](const Page& p) { return p.shows_error(messages::kWebProcessEndedRepeatedly); }, page))
        << page;
    EXPECT_TRUE(shell.running());
    EXPECT_EQ(named(shell.processes(), "node").size(), 1u) << "the sidecar keeps running";
    const std::string ended = messages::with_prefix(messages::kWebProcessEndedPrefix, "crashed");
    EXPECT_EQ(shell.diagnostics(), std::vector<std::string>(3, ended)) << shell.stderr_text();
}

}  // namespace
}  // namespace zeld::e2e
