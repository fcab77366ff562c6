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

std::expected<void, platform::SystemError> copy_item(const fs::directory_entry& item,
                                                     const fs::path& target) {
    std::error_code error;
    // Judged from the listing itself: a link is never taken for the folder it names.
    const auto status = item.symlink_status(error);
    if (error) return std::unexpected(system_error_of(error));
    if (status.type() == fs::file_type::directory) return copy_tree(item.path(), target);
    if (auto parent = create_folders(target.parent_path()); !parent) return parent;
    return platform::copy_file(item.path(), target);
}

std::expected<void, platform::SystemError> copy_tree(const fs::path& source, const fs::path& destination) {
    if (auto created = create_folders(destination); !created) return created;
    std::error_code error;
    fs::directory_iterator listing(source, error);
    if (error) return std::unexpected(system_error_of(error));
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        const fs::directory_entry& item = *listing;
        if (auto copied = copy_item(item, destination / item.path().filename()); !copied) return copied;
    }
    if (error) return std::unexpected(system_error_of(error));
    return {};
}

}  // namespace zeld::migrate
