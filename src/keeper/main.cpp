// zeld-keeper: contains one process tree for the zeld shell.
//
// The shell starts it with one end of a sequenced-packet socket on descriptor 3.
// The keeper makes itself a child subreaper in a session of its own, starts the
// processes the shell asks for as its children, collects every process that ends
// below it (orphans of its descendants are re-parented to it), and kills every
// descendant when the shell asks, when it is told to end by a signal, or when the
// channel reports end of file: the shell closed the job or ended in any way.
//
// A killed keeper would leave its orphans to the system, so the keeper runs as
// two processes: the process the shell started stays behind as a guard (also a
// child subreaper, renamed zeld-guard) and forks the keeper proper. When the
// keeper ends for any reason, its orphans come to the guard, which kills every
// process below it and ends. The guard also watches the channel: when the shell
// is gone it ends the tree even if the keeper cannot (a stopped keeper).
//
// Where the shell keeps the job in a kernel control group, the guard finds the
// job's leaf open on descriptor 4 and joins it before it forks the keeper, so
// both helpers run in the leaf from their start. Every process the keeper starts
// joins the leaf's member group before it runs its program, and ending the tree
// starts with the kernel's kill of the whole member group, at once; the walk
// below then finds only what escaped the group.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/control_group_posix.h"
#include "platform/job.h"
#include "platform/keeper_channel.h"
#include "platform/posix_support_posix.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace {

using zeld::platform::OpenFile;
namespace keeper = zeld::platform::keeper;
namespace posix = zeld::platform::posix;
namespace platform = zeld::platform;

// The guard's process name (the keeper's is its program's).
constexpr std::string_view kGuardName = "zeld-guard";

// A failed system call on standard error, as perror words it, after the
// process's name.
void report_failure(std::string_view process, const char* call) {
    std::perror((std::string(process) + ": " + call).c_str());
}

constexpr std::chrono::seconds kKillAllLimit{10};
// A killed process is collected as soon as it ends; a pass is repeated after this
// long even without news of one, for a process that was missed.
constexpr std::chrono::milliseconds kKillPassRepeat{20};
// Killed members of the group have left it within milliseconds; a member still
// there after this long is left to the walk. Well below the shell's wait for an
// answer to its terminate request.
constexpr std::chrono::milliseconds kGroupEndWait{1'000};

// The member group's folder, or -1 where the job has no group.
int g_member_group = -1;

// Collects every child that has ended; true when `watched` was one of them.
bool reap_exited_children(pid_t watched = 0) {
    bool watched_ended = false;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (ended == watched) watched_ended = true;
    }
    return watched_ended;
}

bool has_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// A descriptor that becomes readable when a child ends.
OpenFile open_child_end_fd() {
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    return OpenFile(::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK));
}

// Waits until a child ends or `timeout` passes, whichever comes first.
void wait_for_child_end(const OpenFile& child_ended, std::chrono::milliseconds timeout) {
    if (!child_ended.is_open()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    pollfd entry{child_ended.fd(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) > 0) {
        signalfd_siginfo info{};
        while (::read(child_ended.fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }
}

// Kills every process below this one until none is left: the member group at
// once where there is one, then every process the walk still finds. The walk
// waits until the group's processes have ended, leaving them the processor.
void kill_all_descendants() {
    if (g_member_group >= 0 && posix::kill_group(g_member_group)) {
        (void)posix::wait_until_empty(g_member_group, kGroupEndWait);
    }
    const auto self = static_cast<zeld::platform::ProcessId>(::getpid());
    const OpenFile child_ended = open_child_end_fd();
    const auto deadline = std::chrono::steady_clock::now() + kKillAllLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t signalled = zeld::platform::kill_tree_pass(self, false);
        reap_exited_children();
        if (signalled == 0 && !has_children()) return;
        wait_for_child_end(child_ended, kKillPassRepeat);
    }
}

// Runs in the forked child: becomes the requested program or reports errno.
[[noreturn]] void become_child(pid_t keeper_pid, int error_pipe, int stdout_fd, int stderr_fd,
                               const char* folder, const char* program, char* const* argv,
                               char* const* envp) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    // Should the keeper itself be killed, its direct child goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper_pid) ::_exit(127);
    // Joining before the program runs, nothing it starts can be outside the group.
    if (g_member_group >= 0) zeld::platform::posix::join_group(g_member_group);
    ::setsid();
    int error = 0;
    if (::dup2(stdout_fd, STDOUT_FILENO) < 0 || ::dup2(stderr_fd, STDERR_FILENO) < 0 ||
        ::chdir(folder) != 0) {
        error = errno;
    } else {
        ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        ::execve(program, argv, envp);
        error = errno;
    }
    while (::write(error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

void reply(int channel, keeper::Message message) { (void)keeper::send_message(channel, message); }

void reply_spawn_failed(int channel, int error) {
    reply(channel, {keeper::MessageType::SpawnFailed, {std::to_string(error)}, {}});
}

void start_process(int channel, keeper::Message& message) {
    auto request = keeper::read_spawn_message(message);
    if (!request || message.fds.size() != 2) {
        reply_spawn_failed(channel, EPROTO);
        return;
    }
    auto argv = posix::c_strings(request->arguments);
    auto envp = posix::c_strings(request->environment);

    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
        reply_spawn_failed(channel, errno);
        return;
    }
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        become_child(self, error_pipe[1], message.fds[0].fd(), message.fds[1].fd(), request->folder.c_str(),
                     request->program.c_str(), argv.data(), envp.data());
    }
    ::close(error_pipe[1]);
    if (pid < 0) {
        const int error = errno;
        ::close(error_pipe[0]);
        reply_spawn_failed(channel, error);
        return;
    }
    int child_error = 0;
    ssize_t got = 0;
    while ((got = ::read(error_pipe[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    ::close(error_pipe[0]);
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        reply_spawn_failed(channel, child_error);
        return;
    }
    // The child is not collected before its pidfd exists, so the pidfd names it.
    keeper::Message started{keeper::MessageType::Started, {std::to_string(pid)}, {}};
    const int pidfd = posix::pidfd_open(static_cast<zeld::platform::ProcessId>(pid));
    if (pidfd >= 0) started.fds.emplace_back(pidfd);
    reply(channel, std::move(started));
}

// Returns false when the keeper's work is over.
bool handle_channel(int channel) {
    auto received = keeper::receive_message(channel);
    if (!received || !*received) return false;
    keeper::Message& message = **received;
    switch (message.type) {
        case keeper::MessageType::Spawn:
            start_process(channel, message);
            return true;
        case keeper::MessageType::Terminate:
            kill_all_descendants();
            reply(channel, {keeper::MessageType::Terminated, {}, {}});
            return true;
        default:
            return true;
    }
}

// Returns false when the keeper was told to end.
bool handle_signals(int signal_fd) {
    signalfd_siginfo info{};
    while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) return false;
    }
    reap_exited_children();
    return true;
}

sigset_t handled_signals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&handled, signal);
    return handled;
}

// The handled signals are blocked before the fork, so neither process misses one.
int open_signal_fd() {
    const sigset_t handled = handled_signals();
    return ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The keeper proper: serves the shell's requests until the channel ends or a
// signal tells it to stop, then kills every descendant.
int serve(int channel) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report_failure(platform::kKeeperProgramName, "PR_SET_CHILD_SUBREAPER");
        return 1;
    }
    const int signal_fd = open_signal_fd();
    if (signal_fd < 0) {
        report_failure(platform::kKeeperProgramName, "signalfd");
        return 1;
    }
    const std::string in_group = g_member_group >= 0 ? std::string(keeper::kInGroup) : std::string();
    reply(channel, {keeper::MessageType::Ready, {in_group}, {}});

    bool running = true;
    while (running) {
        pollfd entries[2] = {{channel, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (entries[1].revents & POLLIN) running = handle_signals(signal_fd);
        if (running && entries[0].revents) running = handle_channel(channel);
    }
    kill_all_descendants();
    return 0;
}

// The guard: waits until the keeper has ended, the shell has gone away or a
// signal tells it to stop, then kills every process below it.
int guard(int channel, pid_t keeper_pid) {
    ::prctl(PR_SET_NAME, std::string(kGuardName).c_str());
    const int signal_fd = open_signal_fd();
    if (signal_fd < 0) {
        report_failure(kGuardName, "signalfd");
        kill_all_descendants();
        return 1;
    }
    bool watching = true;
    while (watching) {
        // The guard never reads the channel (the keeper does); it waits for its hang-up.
        pollfd entries[2] = {{channel, 0, 0}, {signal_fd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (entries[0].revents & (POLLHUP | POLLERR)) watching = false;
        if (entries[1].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGCHLD) watching = false;
            }
            if (reap_exited_children(keeper_pid)) watching = false;
        }
    }
    kill_all_descendants();
    return 0;
}

// Joins the job's leaf open as the folder `leaf` (when it is open) and closes
// it; returns its member group opened as a folder, or -1 where there is none.
int join_leaf(int leaf) {
    if (::fcntl(leaf, F_GETFD) < 0) return -1;
    const std::string name(zeld::platform::posix::kMemberGroupName);
    int members = ::openat(leaf, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (members >= 0 && !zeld::platform::posix::join_group(leaf)) {
        ::close(members);
        members = -1;
    }
    ::close(leaf);
    return members;
}

}  // namespace

int main() {
    const int channel = keeper::kChannelFd;
    if (::fcntl(channel, F_GETFD) < 0) {
        std::fprintf(stderr, "%s is started by zeld and takes no arguments\n",
                     std::string(platform::kKeeperProgramName).c_str());
        return 2;
    }
    ::fcntl(channel, F_SETFD, FD_CLOEXEC);
    ::syscall(SYS_close_range, static_cast<unsigned>(keeper::kGroupFd + 1), ~0U, 0U);
    g_member_group = join_leaf(keeper::kGroupFd);
    ::signal(SIGPIPE, SIG_IGN);
    ::setsid();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report_failure(platform::kKeeperProgramName, "PR_SET_CHILD_SUBREAPER");
        return 1;
    }
    const sigset_t handled = handled_signals();
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    // The shell's thread that started this process lives as long as the job: its
    // end, also when the shell is killed, is a hang-up.
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    const pid_t keeper_pid = ::fork();
    if (keeper_pid < 0) {
        report_failure(platform::kKeeperProgramName, "fork");
        return 1;
    }
    if (keeper_pid == 0) return serve(channel);
    return guard(channel, keeper_pid);
}
