#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/spawn_support_posix.h"
#include "text/numbers.h"

namespace zeld::platform {

namespace {

// glibc 2.36's <sys/pidfd.h> cannot be included from C++, so the calls go through syscall().
int pidfd_open(ProcessId id) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
}

int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::optional<std::string> read_small_file(const std::string& path) {
    auto text = read_regular_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The fields of /proc/<id>/stat after the command name, starting with the state.
std::optional<std::vector<std::string>> stat_fields(ProcessId id) {
    const auto text = read_small_file("/proc/" + std::to_string(id) + "/stat");
    if (!text) return std::nullopt;
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(std::move(field));
    return fields;
}

bool is_live(ProcessId id) {
    const auto fields = stat_fields(id);
    return fields && !fields->empty() && (*fields)[0] != "Z" && (*fields)[0] != "X";
}

std::optional<std::uint64_t> boot_time_seconds() {
    const auto text = read_small_file("/proc/stat");
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("btime "))
            return text::parse_number<std::uint64_t>(std::string_view(line).substr(6));
    }
    return std::nullopt;
}

// Every process whose fields of /proc/<pid>/stat (those after the command name:
// state, parent, process group, session, ...) satisfy `wanted`.
template <typename Predicate>
std::vector<ProcessId> processes_whose_stat(Predicate wanted) {
    std::vector<ProcessId> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const auto pid = text::parse_number<ProcessId>(it->path().filename().string());
        if (!pid) continue;
        if (const auto fields = stat_fields(*pid); fields && wanted(*fields)) found.push_back(*pid);
    }
    return found;
}

// The children of `id` found by reading every process's parent id; for kernels
// that keep no per-thread lists of children.
std::vector<ProcessId> children_by_parent_scan(ProcessId id) {
    return processes_whose_stat([id](const std::vector<std::string>& fields) {
        return fields.size() > 1 && text::parse_number<ProcessId>(fields[1]) == id;
    });
}

// The children of `id` from the kernel's per-thread lists; nothing when a list
// cannot be read (the kernel may keep none).
std::optional<std::vector<ProcessId>> children_by_kernel_lists(ProcessId id) {
    std::vector<ProcessId> children;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(id) + "/task";
    std::filesystem::directory_iterator it(tasks, error);
    if (error) return std::nullopt;
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const auto text = read_small_file((it->path() / "children").string());
        if (!text) return std::nullopt;
        std::istringstream words(*text);
        for (std::string word; words >> word;) {
            if (const auto child = text::parse_number<ProcessId>(word)) children.push_back(*child);
        }
    }
    return children;
}

// Stops `id` (unless it is the excluded root), then walks its children, so that
// the list comes out top-down.
void collect_tree(ProcessId id, bool stop_this, ChildLookup lookup, std::set<ProcessId>& seen,
                  std::vector<ProcessId>& order) {
    if (!seen.insert(id).second) return;
    if (stop_this) {
        if (!is_live(id)) return;
        ::kill(static_cast<pid_t>(id), SIGSTOP);
        order.push_back(id);
    }
    for (const ProcessId child : child_processes(id, lookup)) collect_tree(child, true, lookup, seen, order);
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::expected<OutputPipe, SystemError> create_output_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError::last());
    return OutputPipe{OpenFile(fds[0]), OpenFile(fds[1])};
}

Process::Process(ProcessId id, OpenFile handle, bool is_child)
    : id_(id), handle_(std::move(handle)), is_child_(is_child) {}

bool Process::is_running() const {
    if (id_ == 0) return false;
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
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!handle_.is_open()) {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(1)));
            continue;
        }
        pollfd entry{handle_.fd(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return !is_running();
    }
    return true;
}

void Process::kill() const {
    if (id_ == 0) return;
    if (handle_.is_open()) {
        pidfd_send_signal(handle_.fd(), SIGKILL);
    } else {
        ::kill(static_cast<pid_t>(id_), SIGKILL);
    }
}

void Process::reap() const {
    if (!is_child_ || id_ == 0) return;
    int status = 0;
    ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
}

std::expected<Process, SystemError> open_process(ProcessId id) {
    if (id == 0 || id > static_cast<ProcessId>(std::numeric_limits<pid_t>::max())) {
        return std::unexpected(SystemError::from_code(ESRCH));
    }
    const int fd = pidfd_open(id);
    if (fd < 0) return std::unexpected(SystemError::last());
    return Process(id, OpenFile(fd), false);
}

std::expected<Process, SystemError> spawn_process(const ProcessSpec& launch_spec, int stdout_fd,
                                                  int stderr_fd) {
    std::vector<std::string> argv_texts{launch_spec.program.string()};
    argv_texts.insert(argv_texts.end(), launch_spec.arguments.begin(), launch_spec.arguments.end());
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : launch_spec.environment) env_texts.push_back(name + "=" + value);
    auto argv = c_strings(argv_texts);
    auto envp = c_strings(env_texts);
    // A relative program names a file below this process's current folder, not
    // below the child's working folder.
    std::error_code path_error;
    const std::filesystem::path program = std::filesystem::absolute(launch_spec.program, path_error);
    const std::string program_text = path_error ? launch_spec.program.string() : program.string();

    posix::SpawnFileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), stderr_fd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(actions.get(), launch_spec.working_dir.c_str());
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    const posix::CleanSpawnAttributes attributes;

    pid_t pid = 0;
    const int result =
        ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    if (result != 0) return std::unexpected(SystemError::from_code(result));
    return child_process(static_cast<ProcessId>(pid));
}

Process child_process(ProcessId id) {
    // A child cannot be collected by anyone else, so its id is stable here.
    return Process(id, OpenFile(pidfd_open(id)), true);
}

std::optional<std::uint64_t> process_creation_time(ProcessId id) {
    const auto fields = stat_fields(id);
    // Field 22 of the stat line: start time in clock ticks since boot.
    if (!fields || fields->size() < 20) return std::nullopt;
    const auto ticks = text::parse_number<std::uint64_t>((*fields)[19]);
    const auto boot = boot_time_seconds();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || hz <= 0) return std::nullopt;
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600;
    constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000;
    const auto per_second = static_cast<std::uint64_t>(hz);
    return (kSecondsFrom1601To1970 + *boot + *ticks / per_second) * kFileTimeUnitsPerSecond +
           (*ticks % per_second) * kFileTimeUnitsPerSecond / per_second;
}

namespace {

// One pass; the ids of the processes it signalled are added to `signalled`.
std::size_t kill_tree_pass(ProcessId root, bool include_root, ChildLookup lookup,
                           std::set<ProcessId>& signalled) {
    std::set<ProcessId> seen;
    std::vector<ProcessId> order;
    collect_tree(root, include_root, lookup, seen, order);
    for (const ProcessId id : order) ::kill(static_cast<pid_t>(id), SIGKILL);
    signalled.insert(order.begin(), order.end());
    return order.size();
}

}  // namespace

std::vector<ProcessId> child_processes(ProcessId id, ChildLookup lookup) {
    if (lookup == ChildLookup::Automatic) {
        if (auto listed = children_by_kernel_lists(id)) return std::move(*listed);
    }
    return children_by_parent_scan(id);
}

std::vector<ProcessId> tree_processes(ProcessId root) {
    std::vector<ProcessId> tree;
    if (!is_live(root)) return tree;
    std::set<ProcessId> seen{root};
    tree.push_back(root);
    for (std::size_t next = 0; next < tree.size(); ++next) {
        for (const ProcessId child : child_processes(tree[next])) {
            if (seen.insert(child).second && is_live(child)) tree.push_back(child);
        }
    }
    return tree;
}

std::size_t kill_tree_pass(ProcessId root, bool include_root, ChildLookup lookup) {
    std::set<ProcessId> signalled;
    return kill_tree_pass(root, include_root, lookup, signalled);
}

namespace {

// Stops the root through its handle, then the tree below it top-down; the list
// holds the processes below the root. Empty when the root has ended.
std::vector<ProcessId> stop_tree_below(const Process& root) {
    std::vector<ProcessId> order;
    if (pidfd_send_signal(root.handle().fd(), SIGSTOP) != 0) return order;
    const auto children = child_processes(root.id());
    // Still running after its children were read: they were its own. A stopped
    // process does not collect its ended children, so their ids stay theirs.
    if (!root.is_running()) return order;
    std::set<ProcessId> seen{root.id()};
    for (const ProcessId child : children) collect_tree(child, true, ChildLookup::Automatic, seen, order);
    return order;
}

}  // namespace

std::expected<void, SystemError> kill_process_tree(const Process& root, std::chrono::milliseconds timeout) {
    if (!root.handle().is_open()) return kill_process_tree(root.id(), timeout);
    if (pidfd_send_signal(root.handle().fd(), 0) != 0) {
        const int error = errno;
        if (error == ESRCH) return {};  // it has ended already: nothing is left to kill
        return std::unexpected(SystemError::from_code(error));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::set<ProcessId> signalled;
    while (true) {
        const bool root_running = root.is_running();
        const auto below = root_running ? stop_tree_below(root) : std::vector<ProcessId>{};
        if (root_running) root.kill();
        for (const ProcessId id : below) ::kill(static_cast<pid_t>(id), SIGKILL);
        signalled.insert(below.begin(), below.end());
        if (!root_running && std::ranges::none_of(signalled, is_live)) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (root_running) {
            (void)root.wait_for_exit(std::chrono::milliseconds(1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return {};
}

std::vector<ProcessId> session_processes(ProcessId leader) {
    return processes_whose_stat([leader](const std::vector<std::string>& fields) {
        return fields.size() > 3 && fields[0] != "Z" && fields[0] != "X" &&
               text::parse_number<ProcessId>(fields[3]) == leader;
    });
}

std::optional<std::string> process_environment_value(ProcessId id, std::string_view name) {
    const auto text = read_small_file("/proc/" + std::to_string(id) + "/environ");
    if (!text) return std::nullopt;
    // Entries "NAME=value", each ended by a NUL.
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::expected<void, SystemError> kill_process_tree(ProcessId root, std::chrono::milliseconds timeout,
                                                   ChildLookup lookup) {
    if (::kill(static_cast<pid_t>(root), 0) != 0) {
        const int error = errno;
        if (error == ESRCH) return {};  // it has ended already: nothing is left to kill
        return std::unexpected(SystemError::from_code(error));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::set<ProcessId> signalled;
    // A killed process ends a moment later; until then it may still be listed,
    // and its children are re-parented only once it has ended.
    while (kill_tree_pass(root, true, lookup, signalled) > 0 || std::ranges::any_of(signalled, is_live)) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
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
