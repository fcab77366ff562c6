#include "migrate/copy_tree.h"

#include "platform/file_copy.h"

namespace zeld::migrate {
namespace fs = std::filesystem;

platform::SystemError system_error_of(const std::error_code& error) {
    return platform::SystemError::from_error_code(error);
}

namespace {

std::expected<void, platform::SystemError> create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(system_error_of(error));
    return {};
}

}  // namespace

std::expected<void, platform::SystemError> copy_item(const fs::path& item, const fs::path& target) {
    // Judged from the item itself: a link (or a junction) is never taken for the
    // folder it names.
    const auto real_folder = platform::is_real_folder(item);
    if (!real_folder) return std::unexpected(real_folder.error());
    if (*real_folder) return copy_tree(item, target);
    if (auto parent = create_folders(target.parent_path()); !parent) return parent;
    return platform::copy_file(item, target);
}

std::expected<void, platform::SystemError> copy_tree(const fs::path& source, const fs::path& destination) {
    if (auto created = create_folders(destination); !created) return created;
    const auto names = platform::list_folder(source);
    if (!names) return std::unexpected(names.error());
    for (const fs::path& name : *names) {
        if (auto copied = copy_item(source / name, destination / name); !copied) return copied;
    }
    return {};
}

}  // namespace zeld::migrate
