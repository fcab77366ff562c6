#include <windows.h>

#include <system_error>

#include "platform/private_folder.h"

namespace zeld::platform {

// A folder below the user's profile already admits only its owner (and the
// system and administrators), and a new folder takes those rules from its parent.
std::expected<void, SystemError> create_private_folder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return std::unexpected(SystemError::from_error_code(error));
    if (std::filesystem::is_directory(path, error)) return {};
    return std::unexpected(SystemError::from_code(ERROR_DIRECTORY));
}

}  // namespace zeld::platform
