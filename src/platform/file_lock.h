#pragma once

#include <expected>
#include <filesystem>

#include "native_handle.h"
#include "platform/system_error.h"

namespace zeld::platform {

// An open file descriptor (a handle on Windows) that is closed when this object
// goes away.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(NativeHandle fd) : fd_(is_native_handle(fd) ? fd : kNoNativeHandle) {}
    OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    NativeHandle fd() const { return fd_; }
    bool is_open() const { return is_native_handle(fd_); }
    NativeHandle release();

private:
    NativeHandle fd_ = kNoNativeHandle;
};

// Opens (creating it when missing) a lock file for writing. An existing file is
// neither truncated nor changed. The descriptor is not inherited by child
// processes. Only a regular file is accepted: the open never waits on a pipe or
// device at the path but fails with a system error.
std::expected<OpenFile, SystemError> open_lock_file(const std::filesystem::path& path);

// True when opening failed because another opener's sharing mode refuses this
// one (Windows share modes; never on POSIX, which has none).
bool is_sharing_violation(const SystemError& error);

enum class LockOutcome { Locked, HeldByAnother };

// Takes an exclusive lock on the first byte of an open file without waiting. The
// lock belongs to this open file (not to the process): it lasts until the file is
// closed, and the system drops it when the process ends. Another opener of the
// same file, also in this process, gets HeldByAnother while it is held.
std::expected<LockOutcome, SystemError> try_lock_first_byte(const OpenFile& file);

}  // namespace zeld::platform
