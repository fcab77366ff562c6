/*
 * Locks byte 0 through an open-file-description lock, which conflicts between separate opens even
 * inside one process, where a classic POSIX record lock would not.
 */
#include <fcntl.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/regular_file.h"

namespace zeld::platform {

std::expected<OpenFile, SystemError> open_lock_file(const std::filesystem::path& path) {
    return open_regular_file_for_writing(path, WriteMode::KeepContent, NewFileAccess::Everyone);
}

bool is_sharing_violation(const SystemError&) { return false; }

std::expected<LockOutcome, SystemError> try_lock_first_byte(const OpenFile& file) {
    struct flock range {};
    // A write lock needs a descriptor open for writing; on a read-only one the call fails with
    // EBADF.
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    range.l_pid = 0;  // required to be 0 for open-file-description locks
    if (::fcntl(file.fd(), F_OFD_SETLK, &range) == 0) return LockOutcome::Locked;
    const int code = errno;
    // Either code may report a conflicting lock.
    if (code == EAGAIN || code == EACCES) return LockOutcome::HeldByAnother;
    return std::unexpected(SystemError::from_code(code));
}

}  // namespace zeld::platform
