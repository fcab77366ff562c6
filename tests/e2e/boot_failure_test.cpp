// Boots that end in a failure: the exact diagnostic on standard error, the same
// text on the boot page, no sidecar left running, and a shell that stays up
// until it is told to quit.

#include <nlohmann/json.hpp>

#include "../http/loopback_server.h"
#include "boot/handshake.h"
#include "boot_support.h"
#include "ui/gtk/front/module_entry.h"

namespace zeld::e2e {
namespace {

std::string boot_failed(std::string_view message) {
    return messages::with_prefix(messages::kBootFailedPrefix, message);
}

enum class Setup {
    NoRuntime,  // a lone copy of zeld, no node anywhere it looks
    NoEntry,    // a lone copy of zeld with a runtime but no entry
    Fixture,    // the installed zeld with a fixture sidecar as its entry
};

struct Ending {
    const char* name;
    std::string message;
    Setup setup;
    const char* fixture = nullptr;
    nlohmann::json options = nlohmann::json::object();  // for the contract sidecars
    std::map<std::string, std::optional<std::string>> env = {};
    const char* served = nullptr;  // a request the sidecar must have seen
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class BootEnding : public BootTest, public ::testing::WithParamInterface<Ending> {
protected:
    // zeld alone in a folder of its own (with its keeper and its user interface's
    // module): no bin/node or app/lib/bin.js beside it.
    fs::path lone_copy() {
        const fs::path folder = dir_ / "lone";
        fs::create_directories(folder);
        fs::copy_file(installed_zeld(), folder / "zeld");
        fs::copy_file(InstalledTree::root() / "zeld-keeper", folder / "zeld-keeper");
        fs::copy_file(InstalledTree::root() / zeld::ui::gtk::kModuleFileName,
                      folder / zeld::ui::gtk::kModuleFileName);
        return folder;
    }

    Launch launch_for(const Ending& ending) {
        Launch launch =
            ending.fixture ? with_entry(ending.fixture, ending.env) : Launch{{}, ending.env, {}, false};
        if (ending.setup == Setup::Fixture) return launch;
        const fs::path folder = lone_copy();
        launch.program = folder / "zeld";
        launch.working_dir = folder;
        launch.env["ZEL_WEB_BIN"] = std::nullopt;
        if (ending.setup == Setup::NoRuntime) {
            fs::create_directories(dir_ / "empty-bin");
            launch.env["ZEL_NODE_PATH"] = std::nullopt;
            launch.env["PATH"] = (dir_ / "empty-bin").string();
        } else {
            launch.env["ZEL_NODE_PATH"] = node_path();
        }
        return launch;
    }
};

TEST_P(BootEnding, ShowsTheReasonOnStandardErrorAndTheBootPage) {
    const Ending& ending = GetParam();
    if (ending.setup == Setup::Fixture) home_.set_contract_options(ending.options);
    Shell& shell = start(launch_for(ending));

    const std::string line = boot_failed(ending.message);
    ASSERT_TRUE(shell.wait_for_diagnostic(line, 40s)) << shell.stderr_text();
    Page page;
    EXPECT_TRUE(shell.wait_for_page([&](const Page& p) { return p.shows_error(ending.message); }, page, 15s))
        << page;
    EXPECT_EQ(shell.diagnostics().size(), 1u) << shell.stderr_text();

    if (ending.setup == Setup::Fixture) {
        EXPECT_FALSE(fs::exists(home_.pid_file()));
    } else {
        EXPECT_FALSE(fs::exists(home_.dir)) << "a boot that found no runtime or entry touches no data home";
    }
    if (ending.served) {
        EXPECT_NE(home_.served_text().find(ending.served), std::string::npos) << home_.served_text();
    }
    const auto processes = shell.processes();
    EXPECT_TRUE(named(processes, "node").empty()) << describe(processes);

    EXPECT_TRUE(shell.running());
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, BootEnding,
    ::testing::Values(Ending{"NoRuntime", std::string(messages::kNodeRuntimeNotFound), Setup::NoRuntime},
                      Ending{"NoEntry", std::string(messages::kWebEntryNotFound), Setup::NoEntry},
                      Ending{"SidecarExitsAtOnce", std::string(messages::kReadyClosedBeforeReady),
                             Setup::Fixture, "exit-at-once-sidecar.js"},
                      Ending{"IndexWithoutMarker",
                             messages::missing_boot_marker(boot::kBootMarker),
                             Setup::Fixture,
                             "observed-contract-sidecar.js",
                             {{"index-marker", "false"}},
                             {},
                             "served GET /\n"},
                      Ending{"HostDescribeRefused",
                             messages::index_status(401),
                             Setup::Fixture,
                             "observed-contract-sidecar.js",
                             {{"describe-token", "wrong"}},
                             {},
                             "served POST /api/host.describe\n"},
                      Ending{"ClientReadyFault",
                             std::string(messages::kInjectedClientReadyFault),
                             Setup::Fixture,
                             "observed-contract-sidecar.js",
                             nlohmann::json::object(),
                             {{"ZEL_DESKTOP_BOOT_FAIL", "client-ready"}},
                             "served POST /api/host.describe\n"},
                      Ending{"ReadyLineNeverComes",
                             std::string(messages::kReadyTimedOut),
                             Setup::Fixture,
                             "observed-contract-sidecar.js",
                             {{"ready-line", "never"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A sidecar whose ready line names the port of another server, one that answers
// every step of the handshake as a sidecar would: that server gets nothing (no
// token, no nonce, not even the index request), its page is never shown, and the
// boot fails naming the port.
TEST_F(BootTest, APortServedByAnotherProcessGetsNothingAndFailsTheBoot) {
    testing::LoopbackServer impostor([](const std::string& request) -> std::optional<std::string> {
        const auto answer = [](std::string_view type, std::string_view body) {
            return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                   "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                   std::string(body);
        };
        if (request.starts_with("POST /api/host.describe "))
            return answer("application/json", R"({"result":{"ok":true}})");
        if (request.starts_with("GET /__zeld_status "))
            return answer("application/json", R"({"ready":true})");
        return answer("text/html",
                      "<html><head><title>impostor</title></head><body>__ZEL_BOOT__</body></html>");
    });
    const std::uint16_t port = impostor.port();
    home_.set_contract_options({{"ready-line", "zel web: http://127.0.0.1:" + std::to_string(port)}});
    Shell& shell = start(with_entry("contract-sidecar.js"));

    const std::string message = messages::port_served_by_another_process(port);
    ASSERT_TRUE(shell.wait_for_diagnostic(boot_failed(message), 40s)) << shell.stderr_text();
    Page page;
    EXPECT_TRUE(shell.wait_for_page([&](const Page& p) { return p.shows_error(message); }, page, 15s))
        << page;
    std::string received;
    for (const std::string& request : impostor.requests()) received += request + "\n";
    EXPECT_TRUE(received.empty()) << "the other server received:\n" << received;
    EXPECT_TRUE(named(shell.processes(), "node").empty()) << describe(shell.processes());
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

// Another fault value than "client-ready" does not stop the boot.
TEST_F(BootTest, OtherBootFaultValueBootsNormally) {
    Shell& shell = start(with_entry("secret-witness-app.js", {{"ZEL_DESKTOP_BOOT_FAIL", "something-else"}}));
    expect_example_app(shell);
    EXPECT_TRUE(shell.diagnostics().empty()) << shell.stderr_text();
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

// A second shell that gets past the single-instance guard (it runs in a session
// bus of its own) but uses the same data home.
TEST_F(BootTest, SecondShellOnTheSameDataHomeFailsAndLeavesTheFirstUndisturbed) {
    Shell& first = start(with_entry("secret-witness-app.js"), "first");
    expect_example_app(first);
    const auto sidecar = home_.recorded_pid();
    ASSERT_TRUE(sidecar);
    const std::string pid_record = read_file(home_.pid_file());
    const auto first_processes = first.processes();

    const std::string bus = accessibility_bus_address();
    ASSERT_FALSE(bus.empty()) << "no accessibility bus in this session";
    Launch second_launch = with_entry("secret-witness-app.js", {{"AT_SPI_BUS_ADDRESS", bus}});
    second_launch.own_session_bus = true;
    Shell& second = start(second_launch, "second");
    ASSERT_GT(second.pid(), 0);

    const std::string line = boot_failed(messages::kDataDirInUse);
    ASSERT_TRUE(second.wait_for_diagnostic(line)) << second.stderr_text();
    Page page;
    EXPECT_TRUE(
        second.wait_for_page([](const Page& p) { return p.shows_error(messages::kDataDirInUse); }, page, 15s))
        << page;

    // The first shell, its sidecar and the data home as they were.
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(still_alive(first_processes).size() == first_processes.size()) << describe(first_processes);
    EXPECT_TRUE(is_alive(*sidecar));
    EXPECT_EQ(read_file(home_.pid_file()), pid_record);
    EXPECT_FALSE(fs::exists(home_.dir / "logs" / "sidecar.log.1"));
    EXPECT_TRUE(named(second.processes(), "node").empty()) << describe(second.processes());
    EXPECT_TRUE(first.page() && first.page()->is_example_app());

    second.send(SIGTERM);
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
    // The second shell's shutdown did not delete the first one's pid file.
    EXPECT_EQ(read_file(home_.pid_file()), pid_record);
    first.send(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0) << first.stderr_text();
    EXPECT_TRUE(left_running(first_processes).empty()) << describe(left_running(first_processes, 0s));
}

}  // namespace
}  // namespace zeld::e2e
