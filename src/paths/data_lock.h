#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "platform/open_file.h"

namespace zeld::paths {

// Where the open, locked lock file is kept (the shell keeps it in its state).
using DataLockSlot = core::Guarded<std::optional<platform::OpenFile>>;

// Makes this process the only shell working on the data home: creates the data
// home with its missing parents (the data home private to its owner), opens
// desktop.lock in it (created empty when missing, never truncated; only a regular
// file) and takes an exclusive lock on its first byte without waiting. On success the open file moves into
// `slot` (closing one already there) and the lock lasts until that file is closed or the process ends. On
// failure nothing is held and the failure text is returned.
std::expected<void, std::string> lock_data_dir(const std::filesystem::path& data_home, DataLockSlot& slot);

}  // namespace zeld::paths
