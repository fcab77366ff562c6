#pragma once

#include <expected>
#include <filesystem>

#include "platform/open_file.h"
#include "platform/system_error.h"

namespace zeld::platform {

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
