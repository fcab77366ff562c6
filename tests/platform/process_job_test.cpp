#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/control_group_posix.h"
#include "platform/job.h"
#include "platform/process.h"
#include "platform/process_launch.h"
#include "platform/process_tree.h"
#include "support/eventually.h"
#include "support/private_control_group.h"
#include "support/proc_text.h"
#include "support/temp_dir.h"

namespace zeld::platform {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kKeeper = ZELD_KEEPER_PROGRAM;

using testing_support::TempDir;

std::string read_to_end(OpenFile& fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd.fd(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const auto process = testing_support::process_stat(pid);
    return process && process->state != 'Z';
}

// True while `pid` is a child of this process, running or ended but not collected;
// never collects it.
bool has_child(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

using testing_support::eventually;

ProcessSpec shell(const std::string& script, const std::filesystem::path& folder = "/") {
    return {"/bin/sh", {"-c", script}, folder, {{"PATH", "/usr/bin:/bin"}, {"MARK", "explicit"}}};
}

// Starts `launch_spec` either plainly or inside a fresh job.
using Starter = std::function<Process(const ProcessSpec&, int stdout_fd, std::optional<Job>& job)>;

Process start_plain(const ProcessSpec& launch_spec, int stdout_fd, std::optional<Job>&) {
    return spawn_process(launch_spec, stdout_fd, STDERR_FILENO).value();
}

Process start_in_job(const ProcessSpec& launch_spec, int stdout_fd, std::optional<Job>& job) {
    job.emplace(Job::create(kKeeper).value());
    auto started = job->start(launch_spec, stdout_fd, STDERR_FILENO);
    if (!started) ADD_FAILURE() << started.error().error.text();
    return std::move(started.value());
}

class ChildStateTest : public ::testing::TestWithParam<Starter> {};

// The shell blocks its console signals in every thread; a child must start
// clean anyway, in a session of its own, with only the given environment and
// no descriptor of the shell beyond the standard three.
TEST_P(ChildStateTest, StartsWithCleanSignalsOwnSessionAndNothingInherited) {
    TempDir dir;
    const auto marker = dir.path() / "leak-marker";
    const int leaked = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);  // not close-on-exec
    ASSERT_GE(leaked, 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_usr1 {};
    ::sigaction(SIGUSR1, &ignore, &previous_usr1);

    auto pipe = create_output_pipe().value();
    std::optional<Job> job;
    // Builtins first: the shell's own state, read before it forks anything.
    Process child =
        GetParam()(shell("while read -r line; do case $line in SigBlk*|SigIgn*) echo \"$line\";; esac; "
                         "done </proc/$$/status; echo sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$; "
                         "ls -l /proc/$$/fd; env; pwd",
                         dir.path()),
                   pipe.write_end.fd(), job);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(SIGUSR1, &previous_usr1, nullptr);
    ::close(leaked);
    pipe.write_end = OpenFile();
    const std::string output = read_to_end(pipe.read_end);

    EXPECT_NE(output.find("SigBlk:\t0000000000000000"), std::string::npos) << output;
    // glibc keeps its two internal real-time signals (32, 33) ignored across
    // posix_spawn; glibc programs install their own handlers for them at start.
    const auto ignored_at = output.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << output;
    const auto ignored = std::stoull(output.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << output;  // signals 1 to 31, SIGUSR1 of this test included
    EXPECT_NE(output.find("sid=" + std::to_string(child.id()) + " pid=" + std::to_string(child.id())),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("leak-marker"), std::string::npos) << output;
    EXPECT_NE(output.find("MARK=explicit\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("HOME="), std::string::npos) << output;
    EXPECT_TRUE(output.ends_with(dir.path().string() + "\n")) << output;
    EXPECT_TRUE(eventually([&] { return !child.is_running(); }, 5s));
    child.reap();
}

INSTANTIATE_TEST_SUITE_P(PlainAndContained, ChildStateTest, ::testing::Values(start_plain, start_in_job));

TEST(JobTest, ReportsSpawnFailuresAsTheProcesssOwn) {
    auto job = Job::create(kKeeper).value();
    auto pipe = create_output_pipe().value();
    const auto missing_program =
        job.start({"/no/such/program", {}, "/", {}}, pipe.write_end.fd(), STDERR_FILENO);
    ASSERT_FALSE(missing_program.has_value());
    EXPECT_EQ(missing_program.error().kind, JobStartError::Kind::Spawn);
    EXPECT_EQ(missing_program.error().error.text(), "No such file or directory (os error 2)");
    const auto missing_folder =
        job.start(shell("true", "/no/such/folder"), pipe.write_end.fd(), STDERR_FILENO);
    ASSERT_FALSE(missing_folder.has_value());
    EXPECT_EQ(missing_folder.error().kind, JobStartError::Kind::Spawn);
    EXPECT_EQ(missing_folder.error().error.code(), ENOENT);
    // The job still works after failed starts.
    auto started = job.start(shell("exit 0"), pipe.write_end.fd(), STDERR_FILENO);
    EXPECT_TRUE(started.has_value());

    const auto plain = spawn_process({"/no/such/program", {}, "/", {}}, pipe.write_end.fd(), STDERR_FILENO);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().code(), ENOENT);
}

TEST(JobTest, MissingHelperFailsToCreate) {
    const auto job = Job::create("/no/such/zeld-keeper");
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error().code(), ENOENT);
}

using testing_support::children_of;

TEST(JobTest, TerminateEndsTheTreeAndTheJobStaysUsable) {
    auto job = Job::create(kKeeper).value();
    auto pipe = create_output_pipe().value();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto root = job.start(shell("sleep 60 & (setsid sleep 61 &) ; sleep 62 & wait"), pipe.write_end.fd(),
                              STDERR_FILENO)
                        .value();
        ASSERT_TRUE(eventually([&] { return children_of(static_cast<pid_t>(root.id())).size() == 2; }, 5s));
        auto pids = children_of(static_cast<pid_t>(root.id()));
        pids.push_back(static_cast<pid_t>(root.id()));
        job.terminate();
        EXPECT_FALSE(root.is_running());
        for (const pid_t pid : pids) EXPECT_FALSE(alive(pid)) << pid;
    }
}

using testing_support::parent_of;

const auto group_of = testing_support::cgroup_path;

std::string member_group(const std::string& leaf) {
    return leaf + "/" + std::string(posix::kMemberGroupName);
}

// A tree the way a sidecar may leave one, started in a job: the root, its child,
// a grandchild (below a second child), and a daemon that left the tree by a
// setsid double fork (its parent ended, so it was re-parented to the keeper).
struct KeptTree {
    std::optional<Job> job;
    OutputPipe pipe = create_output_pipe().value();
    Process root;
    std::vector<pid_t> pids;  // root, child, grandchild, daemon
    pid_t keeper = 0;         // the root's parent
    pid_t guard = 0;          // the keeper's parent, started by this process

    explicit KeptTree(const JobOptions& options) {
        job.emplace(Job::create(kKeeper, options).value());
        root = job->start(shell("sleep 60 & echo child $!; "
                                "sh -c 'sleep 61 & echo grandchild $!; wait' & "
                                "setsid sh -c 'sleep 62 & echo daemon $!' & wait"),
                          pipe.write_end.fd(), STDERR_FILENO)
                   .value();
        const auto named = read_named_pids(3);
        pids = {static_cast<pid_t>(root.id()), named.at("child"), named.at("grandchild"), named.at("daemon")};
        keeper = parent_of(pids[0]);
        guard = parent_of(keeper);
        eventually([&] { return parent_of(pids[3]) == keeper; }, 5s);
    }

    // Lines "<name> <pid>", in whatever order the processes wrote them.
    std::map<std::string, pid_t> read_named_pids(int count) {
        std::map<std::string, pid_t> named;
        for (int i = 0; i < count; ++i) {
            std::string line;
            char c = 0;
            while (::read(pipe.read_end.fd(), &c, 1) == 1 && c != '\n') line += c;
            std::istringstream words(line);
            std::string name;
            pid_t pid = 0;
            words >> name >> pid;
            named[name] = pid;
        }
        return named;
    }
    bool all_alive() const { return std::ranges::all_of(pids, alive); }
    bool all_gone() const { return std::ranges::none_of(pids, alive); }
};

// The job's processes are the whole tree, the daemon that left it included, and
// neither helper; in a cgroup v2 leaf and with the keeper alone.
TEST(JobTest, ProcessesAreTheTreeWithItsDaemonButNoHelper) {
    TempDir plain_folder;
    for (const bool in_group : {true, false}) {
        SCOPED_TRACE(in_group ? "in a group" : "with the keeper alone");
        JobOptions options;
        if (!in_group) options.group_parent = plain_folder.path();
        KeptTree tree(options);
        ASSERT_TRUE(tree.all_alive());
        std::vector<pid_t> listed;
        for (const ProcessId id : tree.job->processes()) listed.push_back(static_cast<pid_t>(id));
        for (const pid_t pid : tree.pids) EXPECT_NE(std::ranges::find(listed, pid), listed.end()) << pid;
        for (const pid_t helper : {tree.keeper, tree.guard}) {
            EXPECT_EQ(std::ranges::find(listed, helper), listed.end()) << helper;
        }
        tree.job->terminate();
    }
}

enum class Fault { KillKeeper, KillGuard, KillBoth, StopKeeper, StopBoth };

struct FaultCase {
    const char* name;
    bool in_group;  // in a cgroup v2 leaf of its own, or with the keeper alone
    Fault fault;
    bool ends_by_itself;  // the tree ends without the job's terminate
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class KeeperFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Whatever becomes of the keeper or its guard, no process of the tree outlives
// the job: a killed keeper's orphans are ended by its guard at once, and a keeper
// that does not answer is ended with its whole tree within a few seconds.
// Closing the job then leaves neither helper running nor unreaped, and no group
// folder behind.
TEST_P(KeeperFaultTest, NoProcessOfTheTreeSurvives) {
    const FaultCase& c = GetParam();
    TempDir plain_folder;  // no cgroup folder: the job runs with its keeper alone
    JobOptions options;
    if (!c.in_group) options.group_parent = plain_folder.path();
    KeptTree tree(options);
    ASSERT_TRUE(tree.all_alive());
    ASSERT_EQ(parent_of(tree.guard), ::getpid());
    const std::string group = group_of(tree.keeper);
    const auto leaf =
        posix::own_control_group().value_or("/nowhere") / std::filesystem::path(group).filename();
    if (c.in_group) {
        if (group == group_of(::getpid())) GTEST_SKIP() << "no writable cgroup v2 group here";
        EXPECT_TRUE(std::filesystem::path(group).filename().string().starts_with("zeld-leaf-")) << group;
        EXPECT_TRUE(std::filesystem::is_directory(leaf)) << leaf;
        EXPECT_EQ(group_of(tree.guard), group);
        // The processes of the tree, the daemon too, sit in the member group below.
        for (const pid_t pid : tree.pids) EXPECT_EQ(group_of(pid), member_group(group)) << pid;
    } else {
        EXPECT_EQ(group, group_of(::getpid()));
        EXPECT_TRUE(std::filesystem::is_empty(plain_folder.path()));
    }

    const int signal = c.fault == Fault::StopKeeper || c.fault == Fault::StopBoth ? SIGSTOP : SIGKILL;
    // The guard first: a guard that sees its keeper die ends the tree at once.
    if (c.fault == Fault::KillGuard || c.fault == Fault::KillBoth || c.fault == Fault::StopBoth) {
        ::kill(tree.guard, signal);
    }
    if (c.fault != Fault::KillGuard) ::kill(tree.keeper, signal);
    if (c.ends_by_itself) {
        EXPECT_TRUE(eventually([&] { return tree.all_gone(); }, 2s));
    } else {
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(alive(tree.pids[3])) << "the daemon ended before the job's terminate";
        const auto start = std::chrono::steady_clock::now();
        tree.job->terminate();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        EXPECT_TRUE(eventually([&] { return tree.all_gone(); }, 1s));
    }

    tree.job.reset();
    for (const pid_t helper : {tree.keeper, tree.guard})
        EXPECT_TRUE(eventually([&] { return !alive(helper); }, 2s));
    // Looked at without collecting it: an ended guard that nobody collected stays a zombie.
    EXPECT_TRUE(eventually([&] { return !has_child(tree.guard); }, 2s)) << "the guard was left unreaped";
    if (c.in_group) {
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::path("/sys/fs/cgroup/unified") / group.substr(1)) ||
            std::filesystem::exists(std::filesystem::path("/sys/fs/cgroup") / group.substr(1)))
            << group;
    }
    EXPECT_TRUE(std::filesystem::is_empty(plain_folder.path()));
}

INSTANTIATE_TEST_SUITE_P(KeeperAloneAndInAGroup, KeeperFaultTest,
                         ::testing::Values(FaultCase{"KeeperKilled", false, Fault::KillKeeper, true},
                                           FaultCase{"KeeperKilledInAGroup", true, Fault::KillKeeper, true},
                                           FaultCase{"GuardKilled", false, Fault::KillGuard, false},
                                           FaultCase{"KeeperAndGuardKilledInAGroup", true, Fault::KillBoth,
                                                     false},
                                           FaultCase{"KeeperStopped", false, Fault::StopKeeper, false},
                                           FaultCase{"KeeperStoppedInAGroup", true, Fault::StopKeeper, false},
                                           FaultCase{"KeeperAndGuardStopped", false, Fault::StopBoth, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel ends the job's group at once, without the keeper: a terminate
// request ends the tree even while the keeper and its guard cannot answer, long
// before the job gives up waiting for them.
TEST(JobTest, TerminateEndsAGroupsTreeBeforeItsStoppedHelpersAreGivenUp) {
    KeptTree tree(JobOptions{});
    if (group_of(tree.pids[0]) == group_of(::getpid())) GTEST_SKIP() << "no writable cgroup v2 group here";
    ASSERT_TRUE(tree.all_alive());
    for (const pid_t helper : {tree.keeper, tree.guard}) ASSERT_EQ(::kill(helper, SIGSTOP), 0);

    auto terminated = std::async(std::launch::async, [&] { tree.job->terminate(); });
    eventually([&] { return tree.all_gone() || terminated.wait_for(0s) == std::future_status::ready; }, 10s);
    EXPECT_TRUE(tree.all_gone());
    EXPECT_NE(terminated.wait_for(0s), std::future_status::ready)
        << "the tree outlived the wait for its keeper";
    terminated.wait();
    EXPECT_TRUE(tree.all_gone());
}

// The leaf a job runs in, found through a process started in it.
std::filesystem::path leaf_of(Job& job) {
    auto started = job.start(shell("exec sleep 60"), STDERR_FILENO, STDERR_FILENO).value();
    const auto members = std::filesystem::path(group_of(static_cast<pid_t>(started.id())));
    started.kill();
    return members.parent_path().filename();
}

// What a leaf found below the group is. Leaves of this build are locked by the
// shell that made them for as long as it runs; those of earlier builds are not.
enum class LeafOwner {
    Ended,           // earlier build: shell and helpers ended
    ThisProcess,     // earlier build: its name carries this process's id, which did not make it
    Running,         // earlier build: its name carries the id of a running process
    HelpersRunning,  // earlier build: its keeper and guard still run in it, the id is free here
                     // (a live shell in another pid namespace)
    LockFree,        // its lock is free, its name carries the id of a running process (a reused id)
    LockHeldByAShellElsewhere,  // a shell in another pid namespace holds its lock; the id is free here
};

struct LeftLeafCase {
    const char* name;
    LeafOwner owner;
    bool abandoned;
};

void PrintTo(const LeftLeafCase& c, std::ostream* out) { *out << c.name; }

class LeftLeafTest : public ::testing::TestWithParam<LeftLeafCase> {};

// A process id that no process has: that of a child that has ended and been collected.
std::string ended_process_id() {
    auto ended = spawn_process({"/bin/true", {}, "/", {}}, STDOUT_FILENO, STDERR_FILENO).value();
    ::waitpid(static_cast<pid_t>(ended.id()), nullptr, 0);
    return std::to_string(ended.id());
}

// A process in a pid namespace of its own that holds the lock of the leaf's
// folder, as the shell that made the leaf does; nothing where no pid namespace
// can be made here.
std::optional<Process> hold_lock_in_another_pid_namespace(const std::filesystem::path& leaf) {
    auto pipe = create_output_pipe().value();
    auto holder = spawn_process({"/usr/bin/unshare",
                                 {"--pid", "--fork", "--kill-child", "/usr/bin/flock", leaf.string(),
                                  "/bin/sh", "-c", "echo locked; exec sleep 60"},
                                 "/",
                                 {{"PATH", "/usr/bin:/bin"}}},
                                pipe.write_end.fd(), STDERR_FILENO);
    pipe.write_end = OpenFile();
    if (!holder) return std::nullopt;
    // Its line comes once the lock is held; the sleep keeps the pipe open after it.
    char first = 0;
    if (::read(pipe.read_end.fd(), &first, 1) != 1) {
        holder->kill();
        ::waitpid(static_cast<pid_t>(holder->id()), nullptr, 0);
        return std::nullopt;
    }
    return std::move(*holder);
}

// A shell killed together with its keeper and guard leaves its leaf behind with
// whatever of its tree outlived them. A new job below the same group kills what
// such a leaf holds and removes it, and then takes a name of its own; a leaf
// whose shell still runs is left alone. A leaf is judged by its lock, never by
// the process id in its name: that id may have gone to another process, or
// belong to a shell in another pid namespace that has the same id nowhere here.
// A leaf of an earlier build (no lock) is abandoned only once its keeper and
// guard have ended too.
TEST_P(LeftLeafTest, ANewJobEndsTheLeavesOfShellsThatHaveEnded) {
    const LeftLeafCase& c = GetParam();
    // The leaves below a group of this test's own: no job of a test running
    // beside it may end the one left here first.
    testing_support::PrivateControlGroup private_group;
    const auto own = posix::own_control_group();
    if (!own || ::access(own->c_str(), W_OK) != 0) GTEST_SKIP() << "no writable cgroup v2 group here";
    std::string name;
    switch (c.owner) {
        case LeafOwner::Ended:
        case LeafOwner::HelpersRunning:
            name = "zeld-job-" + ended_process_id() + "-0";
            break;
        case LeafOwner::ThisProcess: {
            // The name the next job of this process would take.
            auto job = Job::create(kKeeper).value();
            const std::string taken = leaf_of(job).string();
            const auto number = std::stoul(taken.substr(taken.rfind('-') + 1));
            name = "zeld-job-" + std::to_string(::getpid()) + "-" + std::to_string(number + 1);
            break;
        }
        case LeafOwner::Running:
            name = "zeld-job-" + std::to_string(::getppid()) + "-0";
            break;
        case LeafOwner::LockFree:
            name = "zeld-leaf-" + std::to_string(::getppid()) + "-0";
            break;
        case LeafOwner::LockHeldByAShellElsewhere:
            name = "zeld-leaf-" + ended_process_id() + "-0";
            break;
    }
    const auto left = *own / name;
    ASSERT_EQ(::mkdir(left.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((left / posix::kMemberGroupName).c_str(), 0755), 0);
    std::vector<Process> started;
    const auto start_in = [&](const std::filesystem::path& group) {
        auto sleeper = spawn_process({"/bin/sleep", {"60"}, "/", {}}, STDOUT_FILENO, STDERR_FILENO).value();
        std::ofstream(group / "cgroup.procs") << sleeper.id() << std::flush;
        started.push_back(std::move(sleeper));
    };
    start_in(left / posix::kMemberGroupName);
    ASSERT_TRUE(group_of(static_cast<pid_t>(started.front().id()))
                    .ends_with(member_group("/" + left.filename().string())));
    if (c.owner == LeafOwner::HelpersRunning) start_in(left);
    std::optional<Process> holder;
    if (c.owner == LeafOwner::LockHeldByAShellElsewhere) {
        holder = hold_lock_in_another_pid_namespace(left);
        if (!holder) {
            for (auto& process : started) process.kill();
            for (auto& process : started) ::waitpid(static_cast<pid_t>(process.id()), nullptr, 0);
            ::rmdir((left / posix::kMemberGroupName).c_str());
            ::rmdir(left.c_str());
            GTEST_SKIP() << "no pid namespace can be made here (unshare --pid needs root)";
        }
    }

    {
        auto job = Job::create(kKeeper).value();
        const auto made = leaf_of(job);
        // In a leaf of its own, whether or not it took the name of the one it removed.
        EXPECT_TRUE(made.string().starts_with("zeld-leaf-" + std::to_string(::getpid()) + "-")) << made;
    }
    EXPECT_EQ(std::filesystem::exists(left), !c.abandoned);
    for (auto& process : started) {
        if (c.abandoned) {
            EXPECT_TRUE(process.wait_for_exit(2s)) << "a process of the abandoned leaf outlived it";
        } else {
            EXPECT_TRUE(process.is_running());
        }
    }
    if (holder) {
        holder->kill();
        ::waitpid(static_cast<pid_t>(holder->id()), nullptr, 0);
    }
    for (auto& process : started) {
        process.kill();
        ::waitpid(static_cast<pid_t>(process.id()), nullptr, 0);
    }
    ::rmdir((left / posix::kMemberGroupName).c_str());
    ::rmdir(left.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Owners, LeftLeafTest,
    ::testing::Values(LeftLeafCase{"EarlierBuildOwnerEnded", LeafOwner::Ended, true},
                      LeftLeafCase{"EarlierBuildOwnIdNotMadeHere", LeafOwner::ThisProcess, true},
                      LeftLeafCase{"EarlierBuildOwnerRunning", LeafOwner::Running, false},
                      LeftLeafCase{"EarlierBuildHelpersRunning", LeafOwner::HelpersRunning, false},
                      LeftLeafCase{"LockFreeIdReused", LeafOwner::LockFree, true},
                      LeftLeafCase{"LockHeldInAnotherPidNamespace", LeafOwner::LockHeldByAShellElsewhere,
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// A shell may keep two jobs at once (a new sidecar starts while the old one
// stops): the second job's clean-up leaves the first one's leaf alone.
TEST(JobTest, ANewJobLeavesTheLeafOfAnotherJobOfTheSameShellAlone) {
    testing_support::PrivateControlGroup private_group;
    const auto own = posix::own_control_group();
    if (!own || ::access(own->c_str(), W_OK) != 0) GTEST_SKIP() << "no writable cgroup v2 group here";
    auto first = Job::create(kKeeper).value();
    auto sleeper = first.start(shell("exec sleep 60"), STDERR_FILENO, STDERR_FILENO).value();
    const auto leaf = std::filesystem::path(group_of(static_cast<pid_t>(sleeper.id()))).parent_path();
    auto second = Job::create(kKeeper).value();
    EXPECT_TRUE(sleeper.is_running());
    EXPECT_TRUE(std::filesystem::exists(*own / leaf.filename()));
}

// The tree walk finds children from the kernel's per-thread lists and, for
// kernels without them, by scanning every process's parent id: both must see the
// same tree and end all of it.
// A shell with a child and, below a second child, a grandchild.
struct ThreeLevelTree {
    OutputPipe pipe = create_output_pipe().value();
    Process root;
    std::vector<pid_t> pids;  // below the root

    ThreeLevelTree() {
        root = spawn_process(shell("sleep 60 & (sleep 61 & wait) & wait"), pipe.write_end.fd(), STDERR_FILENO)
                   .value();
        const auto root_pid = static_cast<pid_t>(root.id());
        EXPECT_TRUE(eventually(
            [&] {
                const auto children = children_of(root_pid);
                return children.size() == 2 &&
                       std::ranges::any_of(children, [](pid_t child) { return !children_of(child).empty(); });
            },
            5s));
        pids = children_of(root_pid);
        for (const pid_t child : std::vector<pid_t>(pids)) {
            for (const pid_t grandchild : children_of(child)) pids.push_back(grandchild);
        }
    }

    // The whole tree has ended; the root is collected.
    void expect_all_gone() {
        EXPECT_TRUE(root.wait_for_exit(2s));
        root.reap();
        for (const pid_t pid : pids) EXPECT_TRUE(eventually([&] { return !alive(pid); }, 5s)) << pid;
    }
};

class TreeKillTest : public ::testing::TestWithParam<ChildLookup> {};

TEST_P(TreeKillTest, KillProcessTreeEndsEveryDescendant) {
    ThreeLevelTree tree;
    const auto root_pid = static_cast<pid_t>(tree.root.id());
    ASSERT_EQ(tree.pids.size(), 3u);
    for (const pid_t pid : {root_pid, tree.pids[0], tree.pids[1]}) {
        auto found = child_processes(static_cast<ProcessId>(pid), GetParam());
        auto listed = children_of(pid);
        std::ranges::sort(found);
        std::ranges::sort(listed);
        EXPECT_EQ(std::vector<pid_t>(found.begin(), found.end()), listed) << pid;
    }

    ASSERT_TRUE(kill_process_tree(tree.root.id(), 2s, GetParam()).has_value());
    tree.expect_all_gone();
}

// Through a process opened by its id, as the reaping of a leftover sidecar does.
TEST(ProcessTest, KillProcessTreeThroughTheProcessHandleEndsEveryDescendant) {
    ThreeLevelTree tree;
    ASSERT_EQ(tree.pids.size(), 3u);
    const auto opened = open_process(tree.root.id());
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->handle().is_open());
    ASSERT_TRUE(kill_process_tree(*opened, 2s).has_value());
    tree.expect_all_gone();
    // Ended meanwhile: no failure.
    EXPECT_TRUE(kill_process_tree(*opened, 2s).has_value());
}

INSTANTIATE_TEST_SUITE_P(KernelListsAndParentScan, TreeKillTest,
                         ::testing::Values(ChildLookup::Automatic, ChildLookup::ParentScan));

TEST(ProcessTest, KillProcessTreeOfAProcessThatEndedMeanwhileIsNoFailure) {
    auto ended = spawn_process({"/bin/true", {}, "/", {}}, STDOUT_FILENO, STDERR_FILENO).value();
    ::waitpid(static_cast<pid_t>(ended.id()), nullptr, 0);
    EXPECT_TRUE(kill_process_tree(ended.id(), 2s).has_value());
}

// Waiting for an exit works alike whether the process is known by a descriptor
// or, where none could be opened, by its id alone.
TEST(ProcessTest, WaitForExitWaitsUntilTheProcessEnds) {
    for (const bool by_id_alone : {false, true}) {
        SCOPED_TRACE(by_id_alone ? "by id alone" : "by descriptor");
        auto child = spawn_process(shell("sleep 0.3"), STDOUT_FILENO, STDERR_FILENO).value();
        const auto id = child.id();
        // The exit is collected at once, so an ended process is gone by its id too.
        std::thread collector([id] { ::waitpid(static_cast<pid_t>(id), nullptr, 0); });
        const Process watched = by_id_alone ? Process(id, OpenFile(), false) : open_process(id).value();
        EXPECT_FALSE(watched.wait_for_exit(0ms));
        EXPECT_TRUE(watched.wait_for_exit(30s));
        EXPECT_FALSE(watched.is_running());
        collector.join();
    }
}

TEST(ProcessTest, OpenProcessFailsForAnEndedProcess) {
    EXPECT_TRUE(open_process(static_cast<ProcessId>(::getpid())).has_value());
    EXPECT_TRUE(open_process(static_cast<ProcessId>(::getpid()))->is_running());
    EXPECT_FALSE(open_process(0).has_value());
    auto ended = spawn_process({"/bin/true", {}, "/", {}}, STDOUT_FILENO, STDERR_FILENO).value();
    ::waitpid(static_cast<pid_t>(ended.id()), nullptr, 0);
    EXPECT_FALSE(open_process(ended.id()).has_value());
    EXPECT_FALSE(ended.is_running());
}

}  // namespace
}  // namespace zeld::platform
