/*
 * Works on processes through an owned Windows handle, which the state check, the wait, the kill
 * and the exit code query all use instead of the id. open_process reports a failed OpenProcess,
 * while child_process returns a Process without an error.
 */
#include <windows.h>

#include "platform/process.h"
#include "platform/process_handle_win.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

using win::creation_time_of;
using win::kProcessAccess;

Process::Process(ProcessId id, OpenFile handle, bool is_child)
    : id_(id), handle_(std::move(handle)), is_child_(is_child) {}

bool Process::is_running() const {
    if (id_ == 0 || !handle_.is_open()) return false;
    // A process handle is signalled once the process ends, so a zero wait that times out means it
    // runs. The exit code would not do: a process may itself end with 259, the value of
    // STILL_ACTIVE.
    return ::WaitForSingleObject(win::as_handle(handle_.fd()), 0) == WAIT_TIMEOUT;
}

bool Process::wait_for_exit(std::chrono::milliseconds timeout) const {
    if (!handle_.is_open()) return true;
    return ::WaitForSingleObject(win::as_handle(handle_.fd()), static_cast<DWORD>(timeout.count())) ==
           WAIT_OBJECT_0;
}

void Process::kill() const {
    // TerminateProcess only starts the end and returns; a caller that needs the process gone must
    // wait_for_exit afterwards. The process reports exit code 1.
    if (handle_.is_open()) ::TerminateProcess(win::as_handle(handle_.fd()), 1);
}

void Process::reap() const {
    // Windows keeps no zombie: the exit code is only queried, and ignored.
    DWORD code = 0;
    if (handle_.is_open()) ::GetExitCodeProcess(win::as_handle(handle_.fd()), &code);
}

std::expected<Process, SystemError> open_process(ProcessId id) {
    const HANDLE handle = ::OpenProcess(kProcessAccess, FALSE, id);
    if (handle == nullptr) return std::unexpected(SystemError::last());
    return Process(id, win::owned(handle), false);
}

Process child_process(ProcessId id) {
    const HANDLE handle = ::OpenProcess(kProcessAccess, FALSE, id);
    return Process(id, win::owned(handle), true);
}

std::optional<std::uint64_t> process_creation_time(ProcessId id) {
    const HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (handle == nullptr) return std::nullopt;
    // Owns the handle until the function returns, after the creation time was read.
    const OpenFile owner = win::owned(handle);
    return creation_time_of(handle);
}

std::optional<std::filesystem::path> current_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        // A path that fits gives its length without the terminator, so at most 259 for a buffer of
        // 260. A cut-off path gives the full buffer size, and the buffer is doubled to 520 for
        // another try.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::filesystem::path> current_executable_dir() {
    const auto executable = current_executable_path();
    if (!executable) return std::nullopt;
    return executable->parent_path();
}

}  // namespace zeld::platform
