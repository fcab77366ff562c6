#pragma once

// Reading /proc entries of processes that may end at any moment. A process that
// is reaped between the open and the read makes read() fail with ESRCH; the C++
// streams turn that into an exception, so these readers use the system calls and
// give an empty text (or no entries) for a process that is gone.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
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

// The fields of /proc/<pid>/stat after the command name, starting with the
// state; empty for a process that is gone.
inline std::vector<std::string> stat_fields(pid_t pid) {
    const std::string stat = read_proc_text(proc_entry(pid, "stat"));
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// The parent process id of a live process; 0 once it is gone.
inline pid_t parent_of(pid_t pid) {
    const auto fields = stat_fields(pid);
    return fields.size() > 1 ? static_cast<pid_t>(std::stoi(fields[1])) : 0;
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
