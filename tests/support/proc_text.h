#pragma once

// Reading /proc entries of processes that may end at any moment. A process that
// is reaped between the open and the read makes read() fail with ESRCH; the C++
// streams turn that into an exception, so these readers use the system calls and
// give an empty text (or no entries) for a process that is gone.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace zeld::testing_support {

// The whole text of a /proc file, or "" when it cannot be opened or read.
inline std::string read_proc_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return got < 0 ? std::string() : text;
}

inline std::filesystem::path proc_entry(pid_t pid, const std::string& name) {
    return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

// One process as /proc/<pid>/stat describes it.
struct ProcessStat {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';              // R, S, D, Z (ended, not yet collected), X, ...
    unsigned long long start = 0;  // start time in clock ticks since boot
    std::string name;              // the command name, which may hold spaces and ')'

    bool operator<(const ProcessStat& other) const { return pid < other.pid; }
};

// /proc/<pid>/stat parsed; nothing for a process that is gone.
inline std::optional<ProcessStat> process_stat(pid_t pid) {
    const std::string stat = read_proc_text(proc_entry(pid, "stat"));
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;  // from the state on
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 20) return std::nullopt;
    ProcessStat process;
    process.pid = pid;
    process.name = stat.substr(open + 1, close - open - 1);
    process.state = fields[0][0];
    process.parent = static_cast<pid_t>(std::stoi(fields[1]));
    process.start = std::stoull(fields[19]);
    return process;
}

// The parent process id of a live process; 0 once it is gone.
inline pid_t parent_of(pid_t pid) {
    const auto process = process_stat(pid);
    return process ? process->parent : 0;
}

// The children of every thread of `pid`; none for a process that is gone.
inline std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (std::filesystem::directory_iterator task(proc_entry(pid, "task"), error), end; !error && task != end;
         task.increment(error)) {
        std::istringstream words(read_proc_text(task->path() / "children"));
        for (pid_t child; words >> child;) children.push_back(child);
    }
    return children;
}

// The cgroup v2 path of a process (its "0::" line of /proc/<pid>/cgroup); "" for
// a process that is gone.
inline std::string cgroup_path(pid_t pid) {
    std::istringstream lines(read_proc_text(proc_entry(pid, "cgroup")));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("0::")) return line.substr(3);
    }
    return {};
}

}  // namespace zeld::testing_support
