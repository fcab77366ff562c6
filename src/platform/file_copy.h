#pragma once

#include <expected>
#include <filesystem>

#include "platform/system_error.h"

namespace zeld::platform {

// Copies one file's content, permission bits and modification time from `from`
// onto `to`, creating `to` or replacing the content of an existing file there.
// A link at `from` is followed: a link to a file copies that file, while a folder
// (or a link to one) cannot be copied and fails. Other special files (pipes,
// devices, sockets) are refused rather than read.
std::expected<void, SystemError> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

}  // namespace zeld::platform
