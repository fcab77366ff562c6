/*
 * Copies files and folders recursively, telling unreadable sources from failures to write.
 * copy_item chooses by the kind of item, and copy_folder calls it again for its entries, so the
 * stop check is asked at every level. In the results, true means copied, false means left out and
 * counted, and an error ends the whole copy.
 */
#include "migrate/copy_tree.h"

#include "core/messages.h"
#include "platform/file_copy.h"

namespace zeld::migrate {
namespace fs = std::filesystem;
using platform::ItemKind;
using platform::SystemError;

SystemError system_error_of(const std::error_code& error) { return SystemError::from_error_code(error); }

namespace {

std::expected<void, SystemError> create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(system_error_of(error));
    return {};
}

}  // namespace

// Returns false so that a caller can count the item and report it as left out in one statement.
bool TreeCopy::leave_out() {
    ++left_out_;
    return false;
}

std::expected<bool, SystemError> TreeCopy::copy_item(const fs::path& item, const fs::path& target) {
    if (stop_requested_ && stop_requested_()) {
        stopped_ = true;
        return std::unexpected(SystemError::fixed(std::string(messages::kBootCancelled)));
    }
    const auto kind = platform::item_kind(item);
    if (!kind) return leave_out();
    switch (*kind) {
        case ItemKind::Folder:
            return copy_folder(item, target);
        case ItemKind::File:
            return copy_file(item, target);
        case ItemKind::Link:
        case ItemKind::Special:
            break;
    }
    return leave_out();
}

std::expected<bool, SystemError> TreeCopy::copy_tree(const fs::path& source, const fs::path& destination) {
    return copy_item(source, destination);
}

std::expected<bool, SystemError> TreeCopy::copy_folder(const fs::path& source, const fs::path& destination) {
    // Listing comes before creating, so an unreadable folder leaves no empty folder in the copy.
    const auto names = platform::list_folder(source);
    if (!names) return leave_out();
    if (auto created = create_folders(destination); !created) return std::unexpected(created.error());
    for (const fs::path& name : *names) {
        // Only an error ends the loop. A false result was counted where it arose, and the folder
        // itself still counts as copied.
        if (auto copied = copy_item(source / name, destination / name); !copied) return copied;
    }
    return true;
}

std::expected<bool, SystemError> TreeCopy::copy_file(const fs::path& source, const fs::path& destination) {
    if (auto parent = create_folders(destination.parent_path()); !parent)
        return std::unexpected(parent.error());
    auto copied = platform::copy_file_checked(source, destination);
    if (copied) return true;
    // A failure on the writing side, such as a full disk, would likely hit later items too, so it
    // is passed up instead of counted.
    if (!copied.error().at_source) return std::unexpected(copied.error().error);
    // Nothing of a file that could not be read stays in the copy.
    (void)platform::remove_tree(destination);
    return leave_out();
}

std::expected<void, SystemError> copy_tree(const fs::path& source, const fs::path& destination) {
    TreeCopy copy;
    if (auto copied = copy.copy_tree(source, destination); !copied) return std::unexpected(copied.error());
    return {};
}

}  // namespace zeld::migrate
