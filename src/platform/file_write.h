#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/system_error.h"

namespace zeld::platform {

// Writes `content` as the whole file at `path`, creating it or replacing what an
// existing file held. The handle is not inherited by child processes.
std::expected<void, SystemError> write_file(const std::filesystem::path& path, std::string_view content);

// Appends `content` to the file at `path` in one write, creating the file when it
// is missing. Others may read, write, rename and delete the file meanwhile.
std::expected<void, SystemError> append_to_file(const std::filesystem::path& path, std::string_view content);

// Renames `from` to `to`, replacing a file already at `to`.
std::expected<void, SystemError> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

}  // namespace zeld::platform
