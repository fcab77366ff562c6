// Sidecar supervision on Windows with the real Node.js for Windows: the exact
// child environment, spawn failures with the system's texts, the Job Object
// killing a whole tree, and the reaping of a sidecar left behind.

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: winternl.h needs its types.
#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "paths/file_names.h"
#include "platform/environment.h"
#include "platform/job.h"
#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/process_launch.h"
#include "sidecar/discovery.h"
#include "sidecar/launch.h"
#include "sidecar/supervisor.h"
#include "support/env_guard.h"
#include "support/winsock_listener_win.h"
#include "test_support.h"
#include "text/utf8.h"

namespace zeld::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using ScopedEnv = testing_support::EnvGuard;

// The fixture's pids: sidecar, child, grandchild, then the detached daemon.
std::vector<platform::ProcessId> tree_pids(const std::filesystem::path& home) {
    std::vector<platform::ProcessId> pids;
    nlohmann::json json;
    const auto written = [&] {
        json = nlohmann::json::parse(testing::read_file(home / "tree-pids.json"), nullptr, false);
        return json.is_object();
    };
    if (!testing::eventually(written, 30s)) return pids;
    for (const char* name : {"sidecar", "child", "grandchild", "daemon"})
        pids.push_back(json[name].get<platform::ProcessId>());
    return pids;
}

// Ends whatever a test left running, so that no process outlives the program.
class Leftovers {
public:
    ~Leftovers() {
        for (const auto pid : pids) {
            if (auto process = platform::open_process(pid)) process->kill();
        }
    }
    std::vector<platform::ProcessId> pids;
};

bool all_gone(const std::vector<platform::ProcessId>& pids) {
    return std::ranges::none_of(pids, [](platform::ProcessId pid) { return testing::process_alive(pid); });
}

// An empty PATH entry (a trailing or doubled ";") never names the current folder,
// whose node.exe would otherwise get the sidecar's secrets.
TEST(WindowsDiscovery, EmptyPathEntriesAreNotTheCurrentFolder) {
    TempDir dir;
    testing::write_file(dir / "cwd" / "node.exe", "x");
    testing::write_file(dir / "p" / "node.exe", "x");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir / "cwd");
    ScopedEnv forced("ZEL_NODE_PATH", std::nullopt);
    const std::string empty_folder = (dir / "empty").string();
    for (const std::string& path_variable :
         {std::string(";"), empty_folder + ";", empty_folder + ";;" + empty_folder}) {
        SCOPED_TRACE(path_variable);
        ScopedEnv search_path("PATH", path_variable);
        EXPECT_FALSE(find_node_runtime({}).has_value());
    }
    {
        ScopedEnv search_path("PATH", ";" + (dir / "p").string());
        EXPECT_EQ(find_node_runtime({}).value(), dir / "p" / "node.exe");
    }
    std::filesystem::current_path(before);
}

TEST(WindowsLaunch, ChildGetsTheQuotedCommandLineFolderAndOneVariablePerName) {
    TempDir home;
    const auto entry = home / "app dir" / "lib" / "bin.js";
    testing::write_file(entry, testing::read_file(testing::kFixtures / "record-sidecar.js"));
    std::filesystem::create_directories(home / "work space");
    ScopedEnv proxy("HTTP_PROXY", "http://proxy.example:3128");  // http_proxy reads the same variable
    ScopedEnv empty("HTTPS_PROXY", "");
    ScopedEnv not_listed("ZEL_SECRET_OF_THE_SHELL", "never passed");
    ScopedEnv node_path("NODE_PATH", "C:\\shell\\own\\node_path");
    auto launch_spec =
        make_launch_spec(testing::kNode, entry, home / "work space", home.path(), "token", "nonce");
    auto launched = launch_sidecar(launch_spec);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    EXPECT_EQ(wait_for_ready(launched->ready), ReadyResult(45681));
    const auto record = nlohmann::json::parse(testing::read_file(home / "sidecar-record.json"));
    launched->handle.stop();

    // Node reports its own path with the system's separators.
    const std::vector<std::string> argv = {
        text::path_text(std::filesystem::path(testing::kNode).make_preferred()),
        text::path_text(entry),
        "web",
        "--port",
        "0",
        "--host",
        "127.0.0.1"};
    EXPECT_EQ(record["argv"].get<std::vector<std::string>>(), argv);
    EXPECT_EQ(record["cwd"].get<std::string>(), text::path_text(home / "work space"));
    const auto env = record["env"].get<std::map<std::string, std::string>>();
    EXPECT_EQ(env.at("HTTP_PROXY"), "http://proxy.example:3128");
    EXPECT_EQ(env.count("http_proxy"), 0u);  // one variable, spelled as the list's first
    EXPECT_EQ(env.count("HTTPS_PROXY"), 0u);
    EXPECT_EQ(env.count("ZEL_SECRET_OF_THE_SHELL"), 0u);
    EXPECT_EQ(env.count("NODE_PATH"), 0u);
    EXPECT_EQ(env.at("ZEL_HOME"), text::path_text(home.path()));
    EXPECT_EQ(env.at("ZEL_DESKTOP_TOKEN"), "token");
    EXPECT_EQ(env.at("ZEL_DESKTOP_BOOTSTRAP_NONCE"), "nonce");
    // Names compare without case; Wine adds variables of its own (WINE...) to every process.
    const auto same_name = [](std::string_view a, std::string_view b) {
        return std::ranges::equal(a, b, [](char x, char y) { return std::toupper(x) == std::toupper(y); });
    };
    for (const auto& [name, value] : env) {
        const bool allowed = std::ranges::any_of(SIDECAR_ENV_ALLOW_LIST,
                                                 [&](std::string_view n) { return same_name(n, name); });
        EXPECT_TRUE(allowed || name.starts_with("ZEL_") || name.starts_with("WINE"))
            << "unexpected variable " << name;
    }
}

TEST(WindowsLaunch, SpawnFailuresCarryTheSystemText) {
    TempDir home;
    auto missing_program = testing::fixture_spec(home.path(), "record-sidecar.js");
    missing_program.program = home / "no-such-node.exe";
    auto missing_folder = testing::fixture_spec(home.path(), "record-sidecar.js");
    missing_folder.working_dir = home / "no-such-workspace";
    const std::pair<SidecarLaunchSpec, int> cases[] = {{missing_program, ERROR_FILE_NOT_FOUND},
                                                       {missing_folder, ERROR_DIRECTORY}};
    for (const auto& [launch_spec, code] : cases) {
        const auto launched = launch_sidecar(launch_spec);
        ASSERT_FALSE(launched.has_value());
        EXPECT_EQ(launched.error().kind(), SidecarLaunchError::Kind::Spawn);
        EXPECT_EQ(launched.error().message(),
                  "failed to spawn sidecar: " + platform::SystemError::from_code(code).text());
    }
}

TEST(WindowsLaunch, ReadyLineLogAndStopOfTheWholeTree) {
    TempDir home;
    auto launched = launch_sidecar(testing::fixture_spec(home.path(), "process-tree-sidecar.js"));
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    EXPECT_EQ(wait_for_ready(launched->ready), ReadyResult(45680));
    const auto pids = tree_pids(home.path());
    ASSERT_EQ(pids.size(), 4u);
    for (const auto pid : pids) EXPECT_TRUE(testing::process_alive(pid)) << pid;
    launched->handle.stop();
    EXPECT_TRUE(testing::eventually([&] { return all_gone(pids); }, 5s));
    EXPECT_EQ(testing::read_file(home / std::string(paths::kSidecarLog)),
              "zel web: http://127.0.0.1:45680\n");
}

// The tree fixture (child, grandchild, detached daemon) as a plain process, with
// its workspace and data home in `home`.
platform::ProcessSpec process_tree_spec(const TempDir& home) {
    std::filesystem::create_directories(home / "workspace");
    return {testing::kNode,
            {text::path_text(testing::kFixtures / "process-tree-sidecar.js")},
            home / "workspace",
            {{"ZEL_HOME", text::path_text(home.path())},
             {"SystemRoot", platform::environment_text("SystemRoot").value_or("")}}};
}

TEST(WindowsJob, ClosingTheJobKillsChildGrandchildAndDetachedDaemon) {
    TempDir home;
    const platform::ProcessSpec process_spec = process_tree_spec(home);
    auto pipe = platform::create_output_pipe();
    ASSERT_TRUE(pipe.has_value());
    Leftovers leftovers;
    std::vector<platform::ProcessId> pids;
    {
        auto job = platform::Job::create({});
        ASSERT_TRUE(job.has_value()) << job.error().text();
        auto started = job->start(process_spec, pipe->write_end.fd(), pipe->write_end.fd());
        ASSERT_TRUE(started.has_value()) << started.error().error.text();
        pids = tree_pids(home.path());
        leftovers.pids = pids;
        ASSERT_EQ(pids.size(), 4u);
        for (const auto pid : pids) EXPECT_TRUE(testing::process_alive(pid)) << pid;
        // The job lists them all, the daemon whose parent has ended too.
        const auto listed = job->processes();
        for (const auto pid : pids) EXPECT_NE(std::ranges::find(listed, pid), listed.end()) << pid;
    }  // the job's last handle closes here
    EXPECT_TRUE(testing::eventually([&] { return all_gone(pids); }, 5s));
}

// A node that only waits, started with `environment` (and what node needs):
// returned once it runs its script.
std::expected<platform::Process, platform::SystemError> start_waiting_node(
    const TempDir& home, std::vector<std::pair<std::string, std::string>> environment) {
    environment.emplace_back("SystemRoot", platform::environment_text("SystemRoot").value_or(""));
    auto pipe = platform::create_output_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    auto node = platform::spawn_process(
        {testing::kNode,
         {"-e", "require('fs').writeFileSync('started', ''); setInterval(() => {}, 1 << 30)"},
         home.path(),
         std::move(environment)},
        pipe->write_end.fd(), pipe->write_end.fd());
    if (node) (void)testing::eventually([&] { return std::filesystem::exists(home / "started"); }, 30s);
    return node;
}

// Another process's variables are read from its memory: by name without regard
// to case as Windows looks them up, its own and not this process's, and nothing
// for what it lacks or once it has ended.
TEST(WindowsProcessEnvironment, AnotherProcessesVariablesByNameWithoutCase) {
    TempDir home;
    ScopedEnv parent_only("ZEL_PARENT_ONLY", "this process's own");
    const std::string home_value = "C:\\Users\\J\u00fcrgen \u65e5\u672c\\.zel";
    auto child = start_waiting_node(home, {{"ZEL_CHILD_ONLY", home_value}, {"ZEL_EMPTY", ""}});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    Leftovers leftovers;
    leftovers.pids = {child->id()};
    struct Case {
        const char* name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"ZEL_CHILD_ONLY", home_value},
        {"zel_Child_only", home_value},
        {"ZEL_EMPTY", ""},
        {"ZEL_PARENT_ONLY", std::nullopt},
        {"ZEL_CHILD", std::nullopt},
        {"ZEL_CHILD_ONLY_", std::nullopt},
        {"NO_SUCH_VARIABLE", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::process_environment_value(child->id(), c.name), c.value);
    }
    // Ended, its handle still open here: the id names no other process yet.
    child->kill();
    ASSERT_TRUE(child->wait_for_exit(5s));
    EXPECT_EQ(platform::process_environment_value(child->id(), "ZEL_CHILD_ONLY"), std::nullopt);
}

// A block larger than any the shell gives its sidecar is not read at all.
TEST(WindowsProcessEnvironment, AnOversizedBlockIsNotRead) {
    TempDir home;
    std::vector<std::pair<std::string, std::string>> environment{{"ZEL_CHILD_ONLY", "small"}};
    for (int i = 0; i < 40; ++i)
        environment.emplace_back("ZEL_LARGE_" + std::to_string(i), std::string(30'000, 'x'));
    auto child = start_waiting_node(home, environment);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    Leftovers leftovers;
    leftovers.pids = {child->id()};
    EXPECT_EQ(platform::process_environment_value(child->id(), "ZEL_CHILD_ONLY"), std::nullopt);
}

// Where a process's parameters give no size for its block (as before Windows 8),
// the block is read as far as its memory region goes, up to its end.
TEST(WindowsProcessEnvironment, WithoutTheBlocksSizeItIsReadToItsEnd) {
    TempDir home;
    auto child = start_waiting_node(home, {{"ZEL_CHILD_ONLY", "read to its end"}});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    Leftovers leftovers;
    leftovers.pids = {child->id()};
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_VM_OPERATION,
                      FALSE, child->id());
    ASSERT_NE(process, nullptr);
    const platform::OpenFile owner(reinterpret_cast<platform::NativeHandle>(process));
    PROCESS_BASIC_INFORMATION basic{};
    ASSERT_GE(::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr),
              0);
    RTL_USER_PROCESS_PARAMETERS* parameters = nullptr;
    ASSERT_TRUE(::ReadProcessMemory(process, &basic.PebBaseAddress->ProcessParameters, &parameters,
                                    sizeof parameters, nullptr));
    // EnvironmentSize of the 64-bit RTL_USER_PROCESS_PARAMETERS, set to none.
    constexpr std::size_t kEnvironmentSizeOffset = 0x3F0;
    const SIZE_T no_size = 0;
    ASSERT_TRUE(::WriteProcessMemory(process,
                                     reinterpret_cast<std::byte*>(parameters) + kEnvironmentSizeOffset,
                                     &no_size, sizeof no_size, nullptr));
    EXPECT_EQ(platform::process_environment_value(child->id(), "ZEL_CHILD_ONLY"), "read to its end");
}

// A pid file names the leftover sidecar of the data home it lies in, or, in a
// copy of a data home made with its pid file, the live sidecar of the original:
// only the first is killed, and the pid file goes either way.
TEST(WindowsReaping, PidFileProcessIsKilledOnlyWhenItCarriesThisDataHome) {
    struct Case {
        const char* name;
        bool in_a_copy;
    };
    for (const Case& c :
         {Case{"this data home's leftover", false}, Case{"the original's live sidecar", true}}) {
        SCOPED_TRACE(c.name);
        TempDir original;
        TempDir copy;
        const auto& home = c.in_a_copy ? copy : original;
        const platform::ProcessSpec process_spec = process_tree_spec(original);
        auto pipe = platform::create_output_pipe();
        ASSERT_TRUE(pipe.has_value());
        auto sidecar = platform::spawn_process(process_spec, pipe->write_end.fd(), pipe->write_end.fd());
        ASSERT_TRUE(sidecar.has_value()) << sidecar.error().text();
        Leftovers leftovers;
        leftovers.pids = {sidecar->id()};
        auto pids = tree_pids(original.path());
        leftovers.pids = pids;
        ASSERT_EQ(pids.size(), 4u);
        // The daemon's parent has exited: Windows keeps no parent link to it, so no
        // tree walk (taskkill /T included) can find it; only a job contains it.
        pids.pop_back();
        write_pid_file(home.path(), sidecar->id(), home / "app" / "lib" / "bin.js",
                       platform::process_creation_time(sidecar->id()));
        reap_stale_sidecar(home.path());
        EXPECT_FALSE(std::filesystem::exists(home / std::string(paths::kPidFile)));
        if (c.in_a_copy) {
            for (const auto pid : pids) EXPECT_TRUE(testing::process_alive(pid)) << pid;
        } else {
            EXPECT_TRUE(testing::eventually([&] { return all_gone(pids); }, 5s));
        }
    }
}

// The socket on the port a sidecar announces is its own when the sidecar, a
// child of it or a process of its job (a detached daemon, whose parent has
// ended) owns it; a listener of this program that the sidecar names is not.
// Under Wine, which names no owner, only that a listener is found is tested.
TEST(WindowsListenerOwner, TheSidecarsProcessesAgainstAnotherProgramsListener) {
    struct Serving {
        const char* name;
        nlohmann::json options;  // for the contract sidecar
        bool announce_foreign_port;
        platform::ListenerOwner expected;
    };
    const Serving servings[] = {
        {"the sidecar itself", nlohmann::json::object(), false, platform::ListenerOwner::Listed},
        {"its child", {{"serve-from", "child"}}, false, platform::ListenerOwner::Listed},
        {"a daemon it started", {{"serve-from", "daemon"}}, false, platform::ListenerOwner::Listed},
        {"another program", nlohmann::json::object(), true, platform::ListenerOwner::Other},
    };
    const zeld::testing::WinsockListener foreign("127.0.0.1");
    ASSERT_TRUE(foreign.ok());
    for (const Serving& serving : servings) {
        SCOPED_TRACE(serving.name);
        TempDir home;
        nlohmann::json options = serving.options;
        if (serving.announce_foreign_port) {
            options["ready-line"] = "zel web: http://127.0.0.1:" + std::to_string(foreign.port());
        }
        testing::write_file(home / "contract-sidecar.json", options.dump());
        auto launched = launch_sidecar(testing::fixture_spec(home.path(), "contract-sidecar.js"));
        ASSERT_TRUE(launched.has_value()) << launched.error().message();
        const auto port = wait_for_ready(launched->ready);
        ASSERT_TRUE(port.has_value());
        EXPECT_EQ(launched->handle.loopback_listener_owner(*port),
                  zeld::testing::where_owners_are_named(serving.expected));
        launched->handle.stop();
    }
}

}  // namespace
}  // namespace zeld::sidecar
