#pragma once

#include <expected>
#include <filesystem>

#include "platform/system_error.h"

namespace zeld::migrate {

// Copies the folder `source` with everything in it to `destination`, creating
// missing folders and replacing existing files. Links are not descended into:
// each is copied as a file (so a link to a file copies that file and a link to a
// folder fails). The first failure ends the copy; what was copied stays.
std::expected<void, platform::SystemError> copy_tree(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

// Copies one listed item to `target`: a folder (not a link) as a tree, anything
// else as a single file replacing an existing one.
std::expected<void, platform::SystemError> copy_item(const std::filesystem::path& item,
                                                     const std::filesystem::path& target);

// The system error behind a failed standard file-system call.
platform::SystemError system_error_of(const std::error_code& error);

}  // namespace zeld::migrate
