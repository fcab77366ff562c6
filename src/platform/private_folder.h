#pragma once

#include <expected>
#include <filesystem>

#include "platform/system_error.h"

namespace zeld::platform {

// Creates the folder `path` so that only its owner can enter, read or change it;
// its missing parents are created as usual. A folder already at `path` is fine
// and is left as it is; anything else there fails with "Not a directory".
std::expected<void, SystemError> create_private_folder(const std::filesystem::path& path);

}  // namespace zeld::platform
