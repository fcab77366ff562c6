#include <windows.h>

#include "platform/file_copy.h"

namespace zeld::platform {

std::expected<void, SystemError> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    // No flags: an existing destination is replaced; content, attributes and times
    // are copied; a link is followed; a folder fails.
    if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

}  // namespace zeld::platform
