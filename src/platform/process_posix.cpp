/*
 * Follows a process through a Linux pidfd where one is open and through its bare id otherwise,
 * choosing between the two before a check, wait or kill. open_process fails when no descriptor can
 * be had, while child_process returns a Process either way and marks it as a child, which is what
 * lets reap collect it. The start time is worked out from /proc and sysconf.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "platform/posix_support_posix.h"
#include "platform/proc_files_posix.h"
#include "platform/process.h"

namespace zeld::platform {

using posix::pidfd_open;
using posix::pidfd_send_signal;

Process::Process(ProcessId id, OpenFile handle, bool is_child)
    : id_(id), handle_(std::move(handle)), is_child_(is_child) {}

bool Process::is_running() const {
    if (id_ == 0) return false;
    // Signal 0 delivers nothing and only tests the id; an ended child that was not yet collected
    // still passes.
    if (!handle_.is_open()) return ::kill(static_cast<pid_t>(id_), 0) == 0;
    pollfd entry{handle_.fd(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    return ready == 0;
}

// The process's descriptor becomes readable when it exits; a process known only
// by its id is looked at every millisecond.
bool Process::wait_for_exit(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (is_running()) {
        // Rounded up, so 0.4 ms left counts as 1 ms and the wait does not give up before the
        // deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!handle_.is_open()) {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(1)));
            continue;
        }
        pollfd entry{handle_.fd(), POLLIN, 0};
        // An interrupted poll goes round again with the time left to the fixed deadline, so
        // signals do not lengthen the wait.
        if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return !is_running();
    }
    return true;
}

void Process::kill() const {
    // kill with pid 0 would signal the caller's whole process group.
    if (id_ == 0) return;
    if (handle_.is_open()) {
        pidfd_send_signal(handle_.fd(), SIGKILL);
    } else {
        ::kill(static_cast<pid_t>(id_), SIGKILL);
    }
}

void Process::reap() const {
    // Only a parent may wait for a process. WNOHANG leaves a child that still runs alone, so a
    // later call can collect it.
    if (!is_child_ || id_ == 0) return;
    int status = 0;
    ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
}

std::expected<Process, SystemError> open_process(ProcessId id) {
    // An id above the pid_t range would turn negative in a cast, and a negative pid addresses a
    // process group.
    if (id == 0 || id > static_cast<ProcessId>(std::numeric_limits<pid_t>::max())) {
        return std::unexpected(SystemError::from_code(ESRCH));
    }
    const int fd = pidfd_open(id);
    if (fd < 0) return std::unexpected(SystemError::last());
    return Process(id, OpenFile(fd), false);
}

Process child_process(ProcessId id) {
    // A child cannot be collected by anyone else, so its id is stable here.
    return Process(id, OpenFile(pidfd_open(id)), true);
}

std::optional<std::uint64_t> process_creation_time(ProcessId id) {
    const auto fields = posix::stat_fields(id);
    // Field 22 of the stat line: start time in clock ticks since boot.
    if (!fields || fields->size() < 20) return std::nullopt;
    // The list starts at field 3, the state, so index 19 is field 22.
    const auto ticks = text::parse_number<std::uint64_t>((*fields)[19]);
    const auto boot = posix::boot_time_seconds();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || hz <= 0) return std::nullopt;
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600;
    constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000;
    const auto per_second = static_cast<std::uint64_t>(hz);
    // Whole seconds and the rest are scaled apart to keep the fraction: at 100 ticks per second,
    // 12345 ticks give 123 s plus 45 * 10,000,000 / 100 = 4,500,000 units.
    return (kSecondsFrom1601To1970 + *boot + *ticks / per_second) * kFileTimeUnitsPerSecond +
           (*ticks % per_second) * kFileTimeUnitsPerSecond / per_second;
}

std::optional<std::filesystem::path> current_executable_dir() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return executable.parent_path();
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return executable;
}

}  // namespace zeld::platform
