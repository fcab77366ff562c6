#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/system_error.h"

namespace zeld::paths {

// The written form of the desktop state file: a JSON object with the one member
// "workspace", indented by two spaces, non-ASCII characters as UTF-8, and no line
// feed after the closing brace.
std::string desktop_state_text(const std::filesystem::path& workspace);

// Remembers the workspace in the desktop state file of the data home, once: does
// nothing when ZEL_WORKSPACE is set (and not empty) or when a regular file is
// already at that path (its content is not examined). Otherwise writes the file
// in one step (a temporary file beside it, renamed over it) and returns the
// system error of a failed write.
std::expected<void, platform::SystemError> persist_workspace(const std::filesystem::path& data_home,
                                                             const std::filesystem::path& workspace);

}  // namespace zeld::paths
