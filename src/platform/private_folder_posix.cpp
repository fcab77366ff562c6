/*
 * Makes the missing parents with default permissions, then the last folder with mkdir, so that it
 * has mode 0700 from the moment it exists.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/private_folder.h"

namespace zeld::platform {

std::expected<void, SystemError> create_private_folder(const std::filesystem::path& path) {
    std::filesystem::path folder = path.lexically_normal();
    // With the trailing separator kept, "a/b" would count as the parent and be created with
    // default permissions.
    if (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();  // "a/b/" is "a/b"
    std::error_code error;
    if (const auto parent = folder.parent_path(); !parent.empty() && parent != folder) {
        std::filesystem::create_directories(parent, error);
        if (error) return std::unexpected(SystemError::from_code(error.value()));
    }
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return std::unexpected(SystemError::last());
    // A link to a folder passes too, since is_directory follows links.
    if (std::filesystem::is_directory(folder, error)) return {};
    return std::unexpected(SystemError::from_code(ENOTDIR));
}

}  // namespace zeld::platform
