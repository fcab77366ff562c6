#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "platform/system_error.h"

namespace zeld::platform {

using ProcessId = std::uint32_t;

// What a child process is started with. The environment is complete: nothing of
// the calling process's environment is added to it.
struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program itself
    std::filesystem::path working_dir;
    std::vector<std::pair<std::string, std::string>> environment;
};

// A one-way pipe for a child's output. Both ends are closed on exec in this
// process; the child gets its end as a standard stream.
struct OutputPipe {
    OpenFile read_end;
    OpenFile write_end;
};
std::expected<OutputPipe, SystemError> create_output_pipe();

// A process that can be watched and ended without confusing it with a later
// process that reuses its id.
class Process {
public:
    Process() = default;
    // `handle` refers to the process itself (not its id); `is_child` says whether
    // this process has to collect its exit status.
    Process(ProcessId id, OpenFile handle, bool is_child);

    ProcessId id() const { return id_; }
    // The handle that refers to the process itself; not open for a process known
    // only by its id.
    const OpenFile& handle() const { return handle_; }
    // True while the process has not exited; never blocks; a failed query counts
    // as not running.
    bool is_running() const;
    // Waits until the process has exited or `timeout` has passed; true when it exited.
    bool wait_for_exit(std::chrono::milliseconds timeout) const;
    // Ends the process at once (it cannot catch this); failures are ignored.
    void kill() const;
    // Collects the exit status of an exited child without blocking; nothing for a
    // process that is not a child of this one.
    void reap() const;

private:
    ProcessId id_ = 0;
    OpenFile handle_;
    bool is_child_ = false;
};

// Opens an existing process by id (fails with the system error when there is none).
std::expected<Process, SystemError> open_process(ProcessId id);

// Wraps a child of this process that was started by other means.
Process child_process(ProcessId id);

// Starts `launch_spec` as a child of this process in a session of its own, with an empty
// signal mask and every signal at its default action, standard input shared with
// this process and standard output / error connected to the given descriptors.
// No other descriptor of this process reaches the child.
std::expected<Process, SystemError> spawn_process(const ProcessSpec& launch_spec, NativeHandle stdout_fd,
                                                  NativeHandle stderr_fd);

// The process's creation time as a 64-bit file time (100 ns units since
// 1601-01-01 UTC); nothing when it cannot be read.
std::optional<std::uint64_t> process_creation_time(ProcessId id);

// How the children of a process are found: from the kernel's per-thread lists of
// children, or by a scan of every process's parent id where those lists cannot be
// read (kernels built without them) (`Automatic`); or by the scan alone.
enum class ChildLookup { Automatic, ParentScan };

// The direct children of `id`.
std::vector<ProcessId> child_processes(ProcessId id, ChildLookup lookup = ChildLookup::Automatic);

// `root` (while it runs) and every live process below it, each parent before its
// children. Where parent ids can be reused (Windows), a child counts only when it
// started after its parent.
std::vector<ProcessId> tree_processes(ProcessId root);

// One pass over the tree below `root` (and `root` itself when `include_root`):
// every live process is stopped top-down, so that none can fork away, and then
// killed. Returns how many processes were signalled.
std::size_t kill_tree_pass(ProcessId root, bool include_root, ChildLookup lookup = ChildLookup::Automatic);

// Kills `root` and every process below it, repeating the pass until nothing is
// left or `timeout` has passed. A `root` that has ended already is no failure; fails
// only when `root` exists but cannot be signalled.
std::expected<void, SystemError> kill_process_tree(ProcessId root, std::chrono::milliseconds timeout,
                                                   ChildLookup lookup = ChildLookup::Automatic);

// The same for a process opened as `root`: the root is signalled through its
// handle, and its children are taken only while the handle shows it running, so
// that a later process that takes its id is never touched.
std::expected<void, SystemError> kill_process_tree(const Process& root, std::chrono::milliseconds timeout);

// The live processes of the session that `leader` started (a POSIX session:
// their session id is the leader's id), the leader included while it runs. A
// session lives on after its leader has ended, and its id is not given to a new
// process while any of its processes runs. Empty on a platform without sessions.
std::vector<ProcessId> session_processes(ProcessId leader);

// The value of the environment variable `name` of the process `id`; nothing
// when it has none or its environment cannot be read (another user's process, a
// protected one, one that has ended). POSIX: the environment it was started
// with, names compared exactly; Windows: its environment block as it is now, of
// a 64-bit process only, names compared without regard to case.
std::optional<std::string> process_environment_value(ProcessId id, std::string_view name);

// The folder that holds the running executable.
std::optional<std::filesystem::path> current_executable_dir();

// The full path of the running executable; nothing when the system cannot tell.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace zeld::platform
