#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace zeld::paths {

// The written form of the desktop state file: a JSON object with the one member
// "workspace", indented by two spaces, non-ASCII characters as UTF-8, and no line
// feed after the closing brace.
std::string desktop_state_text(const std::filesystem::path& workspace);

// The workspace named by the text of a desktop state file: the member "workspace"
// of a top-level JSON object when it is a non-empty string without NUL. Nothing
// for any other text (not UTF-8, not JSON, not an object, no such member, not a
// string, empty).
// Whether the folder exists is for the caller to check.
std::optional<std::string> workspace_from_state_text(std::string_view text);

// Remembers the workspace in the desktop state file of the data home, once: does
// nothing when ZEL_WORKSPACE is set (and not empty) or when a regular file is
// already at that path (its content is not examined). Otherwise writes the file
// in one step (a temporary file beside it, renamed over it) and returns the
// system error of a failed write.
std::expected<void, platform::SystemError> persist_workspace(const std::filesystem::path& data_home,
                                                             const std::filesystem::path& workspace);

}  // namespace zeld::paths
