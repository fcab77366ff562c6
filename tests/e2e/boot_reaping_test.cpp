// A shell killed outright leaves its pid file behind; the next start deals with
// the sidecar that file names before it launches its own.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "boot_support.h"
#include "platform/control_group_posix.h"
#include "platform/process.h"
#include "support/private_control_group.h"
#include "support/proc_text.h"

namespace zeld::e2e {
namespace {

using BootReaping = BootTest;

TEST_F(BootReaping, ShellKilledOutrightTakesItsSidecarAlongAndLeavesAStaleRecord) {
    home_.set_contract_options({{"status-mode", "ready"}});
    Shell& shell = start(with_entry("observed-contract-sidecar.js"));
    ASSERT_TRUE(wait_until([&] { return home_.log_has("served GET /__zeld_status"); }, 30s))
        << shell.stderr_text();
    const auto processes = shell.processes();
    ASSERT_EQ(named(processes, "node").size(), 1u) << describe(processes);

    shell.send(SIGKILL);
    ASSERT_TRUE(shell.wait_exit());
    EXPECT_TRUE(wait_until([&] { return still_alive(processes).empty(); }, 5s))
        << describe(still_alive(processes));
    EXPECT_TRUE(fs::exists(home_.pid_file())) << "nothing ran to delete it";
}

// Where the next boot runs: in the killed shell's group, or in a group beside it
// (desktop launchers give each start a scope of its own).
struct NextBootCase {
    const char* name;
    bool in_another_scope;
};

void PrintTo(const NextBootCase& c, std::ostream* out) { *out << c.name; }

class BootAfterAllKilled : public BootTest, public ::testing::WithParamInterface<NextBootCase> {};

// The shell, the keeper's guard and the keeper stopped and then killed at the
// same moment (as an out-of-memory kill or a kill -9 of every zeld process does):
// none of them is left to end the sidecar's tree. The next boot on the same data
// home ends it before it launches its own sidecar, also from another scope, and
// removes the leaf the tree was left in. Without a cgroup v2 group only the
// sidecar's session is reached, which the daemon left.
TEST_P(BootAfterAllKilled, NothingIsLeftAfterTheNextBoot) {
    // The shells' leaves below a group of this test's own: no job of a test
    // running beside it may end the abandoned one before the next boot does.
    testing_support::PrivateControlGroup private_group;
    if (GetParam().in_another_scope && !private_group.enter("first-scope")) {
        GTEST_SKIP() << "no writable cgroup v2 group here";
    }
    home_.set_contract_options({{"status-mode", "ready"}, {"tree", "true"}});
    Shell& shell = start(with_entry("contract-sidecar.js"));
    const fs::path tree_file = home_.dir / "tree.json";
    ASSERT_TRUE(wait_until([&] { return fs::exists(tree_file) && home_.recorded_pid(); }, 30s))
        << shell.stderr_text();
    const auto tree = nlohmann::json::parse(read_file(tree_file));
    const auto sidecar = home_.recorded_pid();
    ASSERT_TRUE(sidecar);
    std::vector<ProcessInfo> outlived;  // child, grandchild, daemon
    for (const char* name : {"child", "grandchild", "daemon"}) {
        const auto info = process_info(tree[name].get<pid_t>());
        ASSERT_TRUE(info) << name;
        outlived.push_back(*info);
    }
    if (testing_support::cgroup_path(outlived.back().pid) == testing_support::cgroup_path(::getpid())) {
        outlived.pop_back();  // no group holds the daemon
    }
    const std::string members = testing_support::cgroup_path(outlived.front().pid);
    const auto processes = shell.processes();
    const auto guard = named(processes, "zeld-guard");
    const auto keeper = named(processes, "zeld-keeper");
    ASSERT_EQ(guard.size(), 1u) << describe(processes);
    ASSERT_EQ(keeper.size(), 1u) << describe(processes);

    const pid_t supervisors[] = {shell.pid(), guard.front().pid, keeper.front().pid};
    for (const pid_t pid : supervisors) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    for (const pid_t pid : supervisors) ::kill(pid, SIGKILL);
    ASSERT_TRUE(shell.wait_exit());
    EXPECT_TRUE(wait_until([&] { return still_alive({guard.front(), keeper.front()}).empty(); }, 5s));
    EXPECT_EQ(still_alive(outlived).size(), outlived.size()) << "nothing but the next boot may end them";

    if (GetParam().in_another_scope) {
        ASSERT_TRUE(private_group.enter("second-scope"));
    }
    Shell& next = start(with_entry("contract-sidecar.js"));
    ASSERT_TRUE(wait_until(
        [&] {
            const auto pid = home_.recorded_pid();
            return pid && *pid != *sidecar;
        },
        30s))
        << next.stderr_text();
    EXPECT_TRUE(still_alive(outlived).empty()) << describe(still_alive(outlived));
    if (members != testing_support::cgroup_path(::getpid())) {
        const auto own_folder = platform::posix::own_control_group().value();
        const auto own = testing_support::cgroup_path(::getpid());
        const fs::path mount = own_folder.string().substr(0, own_folder.string().size() - own.size());
        const fs::path leaf = fs::path(mount.string() + members).parent_path();
        EXPECT_FALSE(fs::exists(leaf)) << "the abandoned leaf is left behind: " << leaf;
    }
    next.send(SIGTERM);
    EXPECT_EQ(next.wait_exit(), 0) << next.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Scopes, BootAfterAllKilled,
                         ::testing::Values(NextBootCase{"SameScope", false},
                                           NextBootCase{"AnotherScope", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the stale pid file names at the next start.
struct StaleCase {
    const char* name;
    bool same_creation_time;  // the record still names the process that runs under the id
    bool of_this_home;        // that process carries this data home (not a copy's original)
};

void PrintTo(const StaleCase& stale, std::ostream* out) { *out << stale.name; }

class BootStaleSidecar : public BootTest, public ::testing::WithParamInterface<StaleCase> {
protected:
    // A sidecar of an earlier run that nothing contains any more: a node process
    // of the test's own, listening like a sidecar, with `home` as its data home.
    pid_t start_leftover(const fs::path& home) {
        const std::string node = node_path();
        const std::string script = fixture("contract-sidecar.js").string();
        const std::string leftover_home = "ZEL_HOME=" + home.string();
        char* argv[] = {const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()), nullptr};
        char* envp[] = {const_cast<char*>(leftover_home.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, node.c_str(), &actions, nullptr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    void TearDown() override {
        if (leftover_ > 0) {
            ::kill(leftover_, SIGKILL);
            ::waitpid(leftover_, nullptr, 0);
        }
        BootTest::TearDown();
    }

    pid_t leftover_ = -1;
};

TEST_P(BootStaleSidecar, NextStartKillsOnlyTheRecordedProcessBeforeItsOwnLaunch) {
    const StaleCase& stale = GetParam();
    // A copy of a data home (cp -a) holds a pid file that names the original's sidecar.
    leftover_ = start_leftover(stale.of_this_home ? home_.dir : dir_ / "original");
    ASSERT_GT(leftover_, 0);
    std::optional<std::uint64_t> created;
    ASSERT_TRUE(
        wait_until([&] { return (created = platform::process_creation_time(leftover_)).has_value(); }));
    const std::uint64_t recorded = stale.same_creation_time ? *created : *created + 10'000'000;
    write_file(home_.pid_file(), std::to_string(leftover_) + "\n" + fixture("contract-sidecar.js").string() +
                                     "\n" + std::to_string(recorded) + "\n");

    home_.set_contract_options({{"status-mode", "ready"}});
    Shell& shell = start(with_entry("observed-contract-sidecar.js"));
    ASSERT_TRUE(wait_until(
        [&] {
            const auto pid = home_.recorded_pid();
            return pid && *pid != leftover_;
        },
        30s))
        << shell.stderr_text();
    // The new sidecar is recorded, so the reaping is over.
    int status = 0;
    const bool ended = ::waitpid(leftover_, &status, WNOHANG) == leftover_;
    if (stale.same_creation_time && stale.of_this_home) {
        ASSERT_TRUE(ended) << "the leftover sidecar still runs after the new launch";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        leftover_ = -1;
    } else {
        EXPECT_FALSE(ended) << "a process the record does not name was killed";
    }

    const auto sidecar = home_.recorded_pid();
    ASSERT_TRUE(sidecar);
    EXPECT_TRUE(is_alive(*sidecar));
    ASSERT_TRUE(wait_until([&] { return home_.log_has("served GET /__zeld_status"); }, 30s));
    EXPECT_TRUE(shell.diagnostics().empty()) << shell.stderr_text();
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Records, BootStaleSidecar,
                         ::testing::Values(StaleCase{"NamesTheLeftover", true, true},
                                           StaleCase{"IdTakenByAnotherProcess", false, true},
                                           StaleCase{"NamesAnotherDataHomesSidecar", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeld::e2e
