#pragma once

// A process: watched and ended without being confused with a later process
// that takes its id; what can be told of it; where this program runs from.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/open_file.h"
#include "platform/system_error.h"

namespace zeld::platform {

using ProcessId = std::uint32_t;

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

// The process's creation time as a 64-bit file time (100 ns units since
// 1601-01-01 UTC); nothing when it cannot be read.
std::optional<std::uint64_t> process_creation_time(ProcessId id);

// The folder that holds the running executable.
std::optional<std::filesystem::path> current_executable_dir();

// The full path of the running executable; nothing when the system cannot tell.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace zeld::platform
