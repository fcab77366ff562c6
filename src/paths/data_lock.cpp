/*
 * Claims the data home in a fixed order: folder, lock file, byte lock, then handover to the
 * caller's slot. Each step needs the one before it, and the first that fails ends the call with a
 * text for the user.
 */
#include "paths/data_lock.h"

#include "core/messages.h"
#include "paths/file_names.h"
#include "platform/file_lock.h"
#include "platform/private_folder.h"

namespace zeld::paths {

namespace {

std::string lock_failed(const platform::SystemError& error) {
    return messages::with_prefix(messages::kLockDataDirFailedPrefix, error.text());
}

}  // namespace

std::expected<void, std::string> lock_data_dir(const std::filesystem::path& data_home, DataLockSlot& slot) {
    if (auto created = platform::create_private_folder(data_home); !created) {
        return std::unexpected(lock_failed(created.error()));
    }

    auto file = platform::open_lock_file(data_home / kLockFile);
    // Tested before the general failure below, so that a file another holder keeps from being
    // opened reads as "in use", not as a system error.
    if (!file && platform::is_sharing_violation(file.error()))
        return std::unexpected(std::string(messages::kDataDirInUse));
    if (!file) return std::unexpected(lock_failed(file.error()));

    // On failure `file` goes out of scope here, which closes it.
    const auto outcome = platform::try_lock_first_byte(*file);
    // An error here means the attempt itself failed; a lock held elsewhere arrives as a normal
    // outcome and is handled next.
    if (!outcome) return std::unexpected(lock_failed(outcome.error()));
    if (*outcome == platform::LockOutcome::HeldByAnother)
        return std::unexpected(std::string(messages::kDataDirInUse));

    // The slot is first touched here, so every earlier return leaves its content as it was.
    slot.with([&](std::optional<platform::OpenFile>& held) { held = std::move(*file); });
    return {};
}

}  // namespace zeld::paths
