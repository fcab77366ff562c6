#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace zeld::platform {

// The system program that opens a folder in the file manager (and, on POSIX, an
// address in the default browser). Looked up on PATH.
extern const std::string_view kSystemOpener;

// Starts the system opener with `target` as its one and only argument (never
// through a shell) and with nothing open but the standard streams, and returns
// without waiting for it; the finished process is reaped in the background.
// Fails with the system error when it cannot start.
std::expected<void, SystemError> launch_opener(const std::string& target);

// The same for a folder, given as the system names it: a name that is not valid
// Unicode reaches the opener unchanged.
std::expected<void, SystemError> launch_folder_opener(const std::filesystem::path& folder);

}  // namespace zeld::platform
