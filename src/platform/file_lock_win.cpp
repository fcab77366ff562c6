/*
 * Opens lock files with full sharing and locks byte 0 per handle, so two openers both get the file
 * open and the lock attempt decides between them.
 */
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

std::expected<OpenFile, SystemError> open_lock_file(const std::filesystem::path& path) {
    // Others may still open, read, write and delete the file: only the byte lock excludes.
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    return win::owned(file);
}

bool is_sharing_violation(const SystemError& error) {
    return error.has_code() && error.code() == ERROR_SHARING_VIOLATION;
}

std::expected<LockOutcome, SystemError> try_lock_first_byte(const OpenFile& file) {
    // The offset travels in this structure even for a synchronous handle. The byte may lie past
    // the end, so an empty lock file works without writing to it.
    OVERLAPPED range{};  // offset 0
    if (::LockFileEx(win::as_handle(file.fd()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &range)) {
        return LockOutcome::Locked;
    }
    const DWORD code = ::GetLastError();
    // With LOCKFILE_FAIL_IMMEDIATELY a held byte gives this code at once instead of blocking.
    if (code == ERROR_LOCK_VIOLATION) return LockOutcome::HeldByAnother;
    return std::unexpected(SystemError::from_code(static_cast<int>(code)));
}

}  // namespace zeld::platform
