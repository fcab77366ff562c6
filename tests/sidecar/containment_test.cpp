#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "paths/file_names.h"
#include "platform/control_group_posix.h"
#include "platform/process.h"
#include "platform/process_launch.h"
#include "sidecar/launch.h"
#include "sidecar/supervisor.h"
#include "support/private_control_group.h"
#include "support/proc_text.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::vector<pid_t> tree_pids(const std::filesystem::path& home) {
    const auto pids = nlohmann::json::parse(testing::read_file(home / "tree-pids.json"));
    return {pids["sidecar"].get<pid_t>(), pids["child"].get<pid_t>(), pids["grandchild"].get<pid_t>(),
            pids["daemon"].get<pid_t>()};
}

bool all_gone(const std::vector<pid_t>& pids) {
    return std::ranges::none_of(pids, [](pid_t pid) { return testing::process_alive(pid); });
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(ContainmentTest, StopLeavesNoProcessOfTheTree) {
    TempDir home;
    auto launched =
        launch_sidecar(testing::fixture_spec(home.path(), "process-tree-sidecar.js"), testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    ASSERT_EQ(wait_for_ready(launched->ready), ReadyResult(45680));
    const auto pids = tree_pids(home.path());
    EXPECT_EQ(static_cast<std::uint32_t>(pids[0]), launched->handle.pid());
    for (const pid_t pid : pids) ASSERT_TRUE(testing::process_alive(pid)) << pid;
    // The daemon left the sidecar's session and process tree.
    EXPECT_NE(::getsid(pids[3]), ::getsid(pids[0]));

    const auto start = std::chrono::steady_clock::now();
    launched->handle.stop();
    const double stop_ms = milliseconds_since(start);
    EXPECT_TRUE(all_gone(pids));
    EXPECT_FALSE(launched->handle.is_running());
    std::cout << "[measure] stop() returned with all 4 processes of the tree gone after " << stop_ms
              << " ms\n";
}

TEST(ContainmentTest, DestroyingAnUnstoppedHandleEndsTheTree) {
    TempDir home;
    std::vector<pid_t> pids;
    {
        auto launched =
            launch_sidecar(testing::fixture_spec(home.path(), "process-tree-sidecar.js"), testing::kKeeper);
        ASSERT_TRUE(launched.has_value()) << launched.error().message();
        ASSERT_EQ(wait_for_ready(launched->ready), ReadyResult(45680));
        pids = tree_pids(home.path());
    }
    EXPECT_TRUE(all_gone(pids));
}

// The folder of the cgroup v2 group of `pid`; nothing without a cgroup v2 hierarchy.
std::optional<std::filesystem::path> group_folder_of(pid_t pid) {
    const auto own_folder = platform::posix::own_control_group();
    const auto own = testing_support::cgroup_path(::getpid());
    const auto theirs = testing_support::cgroup_path(pid);
    if (!own_folder || !own_folder->string().ends_with(own) || theirs.empty()) return std::nullopt;
    const auto mount = own_folder->string().substr(0, own_folder->string().size() - own.size());
    return std::filesystem::path(mount + theirs).lexically_normal();
}

std::string read_line(const platform::OpenFile& from) {
    std::string line;
    char c = 0;
    while (::read(from.fd(), &c, 1) == 1 && c != '\n') line += c;
    return line;
}

struct HostKillCase {
    const char* name;
    bool keeper_stopped;
    bool channel_held;  // a forked copy of the host keeps the channel open after the host has ended
};

// The test host (a stand-in shell) on the process-tree sidecar, with `home` as
// its data home.
platform::ProcessSpec tree_host_spec(const std::filesystem::path& home) {
    return {
        ZELD_SIDECAR_TEST_HOST,
        {home.string(), testing::kNode.string(), (testing::kFixtures / "process-tree-sidecar.js").string()},
        home,
        {{"PATH", "/usr/bin:/bin"}}};
}

// The host stands in for a shell that is killed outright. The tree ends with it,
// also when its keeper was stopped at the time (the keeper's guard sees the shell
// go and ends the tree, the stopped keeper included), and also when a forked copy
// of the host keeps the keeper's channel open (the guard hears of the end of the
// host's thread that started it). Where the tree runs in a group of its own, the
// helpers end the whole group, also a member that is not below them (standing in
// for any process that a walk of the tree misses).
TEST(ContainmentTest, KillingTheHostEndsTheWholeTree) {
    for (const HostKillCase& c :
         {HostKillCase{"keeper running", false, false}, HostKillCase{"keeper stopped", true, false},
          HostKillCase{"channel held by a forked copy", false, true}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        auto pipe = platform::create_output_pipe().value();
        platform::ProcessSpec host_spec = tree_host_spec(home.path());
        if (c.channel_held) host_spec.environment.emplace_back("HOST_FORKS_A_HOLDER", "1");
        auto host = platform::spawn_process(host_spec, pipe.write_end.fd(), STDERR_FILENO).value();
        pipe.write_end = platform::OpenFile();
        pid_t holder = 0;
        std::string announced = read_line(pipe.read_end);
        if (c.channel_held) {
            ASSERT_TRUE(announced.starts_with("holder ")) << announced;
            holder = std::stoi(announced.substr(7));
            announced = read_line(pipe.read_end);
        }
        ASSERT_TRUE(announced.starts_with("ready ")) << announced;
        auto pids = tree_pids(home.path());
        auto host_children = testing_support::children_of(static_cast<pid_t>(host.id()));
        std::erase(host_children, holder);
        ASSERT_EQ(host_children.size(), 1u);  // the keeper's guard
        const pid_t keeper = testing_support::parent_of(pids[0]);
        pids.push_back(host_children.front());
        pids.push_back(keeper);
        std::optional<platform::Process> outsider;
        const auto members = group_folder_of(pids[0]);
        if (members && *members != group_folder_of(::getpid())) {
            outsider = platform::spawn_process({"/bin/sleep", {"60"}, "/", {}}, STDERR_FILENO, STDERR_FILENO)
                           .value();
            std::ofstream(*members / "cgroup.procs") << outsider->id() << std::flush;
            ASSERT_EQ(group_folder_of(static_cast<pid_t>(outsider->id())), members);
            pids.push_back(static_cast<pid_t>(outsider->id()));
        }
        for (const pid_t pid : pids) ASSERT_TRUE(testing::process_alive(pid)) << pid;
        if (c.keeper_stopped) {
            ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
        }

        const auto start = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(host.id()), SIGKILL);
        EXPECT_TRUE(testing::eventually([&] { return all_gone(pids); }, 2s));
        if (holder > 0) ::kill(holder, SIGKILL);
        const double gone_ms = milliseconds_since(start);
        ::waitpid(static_cast<pid_t>(host.id()), nullptr, 0);
        if (outsider) ::waitpid(static_cast<pid_t>(outsider->id()), nullptr, 0);
        std::cout << "[measure] kill -9 of the host (" << c.name << ")"
                  << ": sidecar, child, grandchild, daemon, keeper and guard gone after " << gone_ms
                  << " ms\n";
    }
}

// What comes after a shell that was killed together with its keeper and guard.
enum class NextStart { Job, Boot };

struct AllKilledCase {
    const char* name;
    NextStart next;
};

// The shell, the keeper's guard and the keeper are stopped and then killed at
// the same moment (as an out-of-memory kill or a kill -9 of every zeld process
// does): none of them ends the tree, and the sidecar's descendants are left to
// whatever contained them. The next start on the same data home ends them before
// it goes on: its new job (which ends the abandoned leaf) or its boot's reaping.
// Without a group, the reaping reaches the sidecar's session through the pid file;
// the daemon left that session, and only a group holds it.
TEST(ContainmentTest, ShellAndHelpersKilledAtOnceLeaveNothingAfterTheNextStart) {
    for (const AllKilledCase& c :
         {AllKilledCase{"next job", NextStart::Job}, AllKilledCase{"next boot's reaping", NextStart::Boot}}) {
        SCOPED_TRACE(c.name);
        // The abandoned leaf is below a group of this test's own: no job of a
        // test running beside it may end it first.
        testing_support::PrivateControlGroup private_group;
        TempDir home;
        auto pipe = platform::create_output_pipe().value();
        platform::ProcessSpec host_spec = tree_host_spec(home.path());
        auto host = platform::spawn_process(host_spec, pipe.write_end.fd(), STDERR_FILENO).value();
        pipe.write_end = platform::OpenFile();
        ASSERT_TRUE(read_line(pipe.read_end).starts_with("ready "));
        const auto pids = tree_pids(home.path());
        const pid_t keeper = testing_support::parent_of(pids[0]);
        const pid_t guard = testing_support::parent_of(keeper);
        ASSERT_EQ(testing_support::parent_of(guard), static_cast<pid_t>(host.id()));
        const auto members = group_folder_of(pids[0]);
        const bool in_group = members && *members != group_folder_of(::getpid());
        if (!in_group && c.next == NextStart::Job) continue;  // a job without a group keeps nothing
        // What the boot records once the sidecar runs.
        write_pid_file(home.path(), static_cast<std::uint32_t>(pids[0]),
                       testing::kFixtures / "process-tree-sidecar.js",
                       platform::process_creation_time(static_cast<platform::ProcessId>(pids[0])));

        const pid_t supervisors[] = {static_cast<pid_t>(host.id()), guard, keeper};
        for (const pid_t pid : supervisors) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        for (const pid_t pid : supervisors) ::kill(pid, SIGKILL);
        ::waitpid(static_cast<pid_t>(host.id()), nullptr, 0);
        for (const pid_t pid : {guard, keeper}) {
            EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(pid); }, 2s));
        }
        // Nothing but the next start is left to end them.
        const std::vector<pid_t> outlived(pids.begin() + 1, in_group ? pids.end() : pids.end() - 1);
        for (const pid_t pid : outlived) ASSERT_TRUE(testing::process_alive(pid)) << pid;

        const auto start = std::chrono::steady_clock::now();
        if (c.next == NextStart::Job) {
            TempDir next_home;
            auto next = launch_sidecar(testing::fixture_spec(next_home.path(), "process-tree-sidecar.js"),
                                       testing::kKeeper);
            ASSERT_TRUE(next.has_value()) << next.error().message();
            EXPECT_TRUE(all_gone(outlived));
            next->handle.stop();
        } else {
            reap_stale_sidecar(home.path());
            EXPECT_TRUE(all_gone(outlived));
        }
        std::cout << "[measure] " << c.name << ": the tree left by the killed shell gone after "
                  << milliseconds_since(start) << " ms\n";
        for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    }
}

// Who starts next on a data home whose shell was killed together with its
// keeper and guard in another group (desktop launchers give each start a scope
// of its own).
enum class StartElsewhere { Boot, Job, CopiedHome };

struct ElsewhereCase {
    const char* name;
    StartElsewhere next;
};

// The shell ran in one scope, the next start runs in another beside it: the
// leaf the shell left is not below the new start's group, and only the record
// in the data home leads there. The next start ends the leftover tree (the
// setsid daemon included) and removes the leaf and the record. A copy of the
// data home (cp -a, record included) started in the other scope ends nothing:
// the leaf's processes carry the original data home.
TEST(ContainmentTest, ALeafLeftInAnotherScopeIsEndedThroughTheDataHomesRecord) {
    for (const ElsewhereCase& c : {ElsewhereCase{"next boot's reaping", StartElsewhere::Boot},
                                   ElsewhereCase{"next job", StartElsewhere::Job},
                                   ElsewhereCase{"a copy of the data home", StartElsewhere::CopiedHome}}) {
        SCOPED_TRACE(c.name);
        testing_support::PrivateControlGroup private_group;
        if (!private_group.active()) GTEST_SKIP() << "no writable cgroup v2 group here";
        TempDir home;
        ASSERT_TRUE(private_group.enter("first-scope"));
        auto pipe = platform::create_output_pipe().value();
        auto host =
            platform::spawn_process(tree_host_spec(home.path()), pipe.write_end.fd(), STDERR_FILENO).value();
        pipe.write_end = platform::OpenFile();
        ASSERT_TRUE(private_group.enter("second-scope"));
        ASSERT_TRUE(read_line(pipe.read_end).starts_with("ready "));
        const auto pids = tree_pids(home.path());
        const pid_t keeper = testing_support::parent_of(pids[0]);
        const pid_t guard = testing_support::parent_of(keeper);
        const auto members = group_folder_of(pids[0]);
        ASSERT_TRUE(members);
        const auto leaf = members->parent_path();
        ASSERT_EQ(leaf.parent_path(), private_group.folder("first-scope"));
        const auto record = home / std::string(paths::kJobRecordFile);
        ASSERT_TRUE(std::filesystem::exists(record));

        const pid_t supervisors[] = {static_cast<pid_t>(host.id()), guard, keeper};
        for (const pid_t pid : supervisors) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        for (const pid_t pid : supervisors) ::kill(pid, SIGKILL);
        ::waitpid(static_cast<pid_t>(host.id()), nullptr, 0);
        for (const pid_t pid : {guard, keeper}) {
            EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(pid); }, 2s));
        }
        // The sidecar's descendants; the sidecar itself dies with its keeper.
        const std::vector<pid_t> outlived(pids.begin() + 1, pids.end());
        for (const pid_t pid : outlived) ASSERT_TRUE(testing::process_alive(pid)) << pid;

        switch (c.next) {
            case StartElsewhere::Boot:
                reap_stale_sidecar(home.path());
                break;
            case StartElsewhere::Job: {
                auto next = launch_sidecar(testing::fixture_spec(home.path(), "process-tree-sidecar.js"),
                                           testing::kKeeper);
                ASSERT_TRUE(next.has_value()) << next.error().message();
                EXPECT_TRUE(all_gone(outlived));
                next->handle.stop();
                break;
            }
            case StartElsewhere::CopiedHome: {
                TempDir copy;
                std::filesystem::copy_file(record, copy / std::string(paths::kJobRecordFile));
                reap_stale_sidecar(copy.path());
                for (const pid_t pid : outlived) EXPECT_TRUE(testing::process_alive(pid)) << pid;
                EXPECT_TRUE(std::filesystem::exists(leaf));
                // The original data home's next start ends them.
                reap_stale_sidecar(home.path());
                break;
            }
        }
        EXPECT_TRUE(all_gone(outlived));
        EXPECT_FALSE(std::filesystem::exists(leaf)) << "the abandoned leaf is left behind";
        if (c.next != StartElsewhere::Job) {
            EXPECT_FALSE(std::filesystem::exists(record));
        }
        for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    }
}

// A keeper that no longer answers (stopped here) must not make the stop wait it
// out and give up: the job ends the whole tree by its own means within a few
// seconds, and closing it leaves neither the keeper nor its guard behind, running
// or unreaped.
TEST(ContainmentTest, StopEndsTheTreeOfAStoppedKeeperQuicklyAndLeavesNoHelperBehind) {
    TempDir home;
    std::vector<pid_t> pids;
    pid_t keeper = 0;
    pid_t guard = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        auto launched =
            launch_sidecar(testing::fixture_spec(home.path(), "process-tree-sidecar.js"), testing::kKeeper);
        ASSERT_TRUE(launched.has_value()) << launched.error().message();
        ASSERT_EQ(wait_for_ready(launched->ready), ReadyResult(45680));
        pids = tree_pids(home.path());
        keeper = testing_support::parent_of(pids[0]);
        guard = testing_support::parent_of(keeper);
        ASSERT_EQ(::kill(keeper, SIGSTOP), 0);

        const auto stop_start = std::chrono::steady_clock::now();
        launched->handle.stop();
        const double stop_ms = milliseconds_since(stop_start);
        EXPECT_LT(stop_ms, 4000);  // the sidecar ignores nothing; only the keeper is unresponsive
        EXPECT_TRUE(all_gone(pids));
        std::cout << "[measure] stop() with a stopped keeper returned after " << stop_ms << " ms\n";
    }
    EXPECT_LT(milliseconds_since(start), 10'000);
    EXPECT_FALSE(testing::process_alive(keeper));
    EXPECT_FALSE(testing::process_alive(guard));
    // The helper this process started has been collected.
    EXPECT_EQ(::waitpid(guard, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ContainmentTest, SidecarIgnoringTerminationIsStillEnded) {
    TempDir home;
    auto launched =
        launch_sidecar(testing::fixture_spec(home.path(), "ignore-sigterm-sidecar.js"), testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    ASSERT_EQ(wait_for_ready(launched->ready), ReadyResult(45679));
    const auto pid = static_cast<pid_t>(launched->handle.pid());
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(launched->handle.is_running());
    const auto start = std::chrono::steady_clock::now();
    launched->handle.stop();
    std::cout << "[measure] SIGTERM-ignoring sidecar gone after " << milliseconds_since(start) << " ms\n";
    EXPECT_FALSE(testing::process_alive(pid));
    EXPECT_FALSE(launched->handle.is_running());
}

}  // namespace
}  // namespace zeld::sidecar
