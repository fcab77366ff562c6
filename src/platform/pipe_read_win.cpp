/*
 * Reads pipes with overlapped operations, each with an event of its own, so that a blocking read
 * can wait for its data and for the cancel event at once. Both readers end in finished_read, which
 * collects the byte count and turns a closed writer into 0 bytes. The non-blocking reader first
 * peeks at the pipe and starts a read only when bytes are there.
 */
#include <windows.h>

#include <algorithm>

#include "platform/pipe_read.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

ReadFailure failure(DWORD code) {
    if (code == ERROR_OPERATION_ABORTED) {
        return {ReadFailure::Kind::Aborted, SystemError::from_code(static_cast<int>(code))};
    }
    return {ReadFailure::Kind::Other, SystemError::from_code(static_cast<int>(code))};
}

ReadFailure aborted() { return failure(ERROR_OPERATION_ABORTED); }

// The result of a finished overlapped read: bytes, or 0 once every writer has
// closed its end.
std::expected<std::size_t, ReadFailure> finished_read(HANDLE pipe, OVERLAPPED& operation) {
    DWORD got = 0;
    // TRUE waits until the operation has ended, so once this returns the system no longer writes
    // to the buffer or to the OVERLAPPED, and both may go away.
    if (::GetOverlappedResult(pipe, &operation, &got, TRUE)) return got;
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(failure(code));
}

}  // namespace

std::expected<CancelEvent, SystemError> CancelEvent::create() {
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: stays raised
    if (event == nullptr) return std::unexpected(SystemError::last());
    return CancelEvent(win::owned(event));
}

void CancelEvent::raise() const { ::SetEvent(win::as_handle(event_.fd())); }

bool CancelEvent::is_raised() const {
    return ::WaitForSingleObject(win::as_handle(event_.fd()), 0) == WAIT_OBJECT_0;
}

// The pipe's read end is opened for overlapped reads: the read waits together
// with the cancel event, and a raised event aborts it with CancelIoEx.
std::expected<std::size_t, ReadFailure> read_pipe(NativeHandle pipe_handle, const CancelEvent& cancel,
                                                  std::span<std::byte> buffer) {
    const HANDLE pipe = win::as_handle(pipe_handle);
    // Needed up front: a read that completes at once never reaches the wait below, so a cancel
    // raised earlier would go unnoticed while data keeps coming.
    if (cancel.is_raised()) return std::unexpected(aborted());
    const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return std::unexpected(failure(::GetLastError()));
    // Closes the event on every return path; a pending read is first brought to its end by
    // finished_read, so the event outlives it.
    const OpenFile done_owner = win::owned(done);
    OVERLAPPED operation{};
    operation.hEvent = done;
    // ReadFile counts in a DWORD, so a larger buffer is filled only in part and the caller sees a
    // shorter read.
    const auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    if (!::ReadFile(pipe, buffer.data(), size, nullptr, &operation)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        if (code != ERROR_IO_PENDING) return std::unexpected(failure(code));
        const HANDLE waits[2] = {done, win::as_handle(cancel.fd())};
        const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // Reached for the cancel event and for a failed wait alike. If both events are set, the
        // lower index is reported, so a finished read wins over the cancel.
        if (woken != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe, &operation);
            // The buffer must outlive the operation, and bytes it took just
            // before the cancel are handed on, not lost.
            const auto taken = finished_read(pipe, operation);
            // A read that ended with 0 bytes or an error after the cancel is reported as Aborted;
            // only real data takes precedence.
            if (taken && *taken > 0) return taken;
            return std::unexpected(aborted());
        }
    }
    return finished_read(pipe, operation);
}

std::expected<std::size_t, ReadFailure> read_pipe_now(NativeHandle pipe_handle, std::span<std::byte> buffer) {
    const HANDLE pipe = win::as_handle(pipe_handle);
    DWORD available = 0;
    // Peeking takes nothing out of the pipe; it fails with a broken pipe once the writer has
    // closed and no data is left, which is the end of the stream.
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(failure(code));
    }
    if (available == 0) {
        return std::unexpected(ReadFailure{ReadFailure::Kind::WouldBlock,
                                           SystemError::from_code(static_cast<int>(ERROR_NO_DATA))});
    }
    const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return std::unexpected(failure(::GetLastError()));
    const OpenFile done_owner = win::owned(done);
    OVERLAPPED operation{};
    operation.hEvent = done;
    // The pipe holds this much already, so the read completes without waiting.
    const auto size = static_cast<DWORD>(std::min<std::size_t>({buffer.size(), available, MAXDWORD}));
    if (!::ReadFile(pipe, buffer.data(), size, nullptr, &operation)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        // A pending read is no failure: finished_read waits for it. With a buffer of 100 bytes and
        // 30 available, it asks for 30.
        if (code != ERROR_IO_PENDING) return std::unexpected(failure(code));
    }
    return finished_read(pipe, operation);
}

}  // namespace zeld::platform
