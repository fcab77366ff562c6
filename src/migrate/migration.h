#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_error.h"

namespace zeld::migrate {

// What one migration step did. When `migrated` is false the step decided not to
// migrate, and the lists are empty and there is no backup.
struct MigrationSummary {
    std::vector<std::string> copied;   // entries of MIGRATED_DIRS copied, in table order
    std::vector<std::string> skipped;  // entries of CREDENTIAL_FILE_NAMES present, in table order
    std::optional<std::filesystem::path> backup;
    bool migrated = false;

    bool operator==(const MigrationSummary&) const = default;
};

// Whether a start should import the legacy home: it is a folder, the data home
// has no migration state file, and none of the migrated folders exists there.
// Touches no file; anything that cannot be inspected counts as absent.
bool migration_wanted(const std::filesystem::path& data_home, const std::filesystem::path& legacy_home);

// True when the data home lists any item other than the backup exclusions. An
// unreadable data home needs no backup.
bool needs_backup(const std::filesystem::path& data_home);

// Copies every item of the data home except the backup exclusions into a new
// "migration-backup-{ms}" folder there and returns that folder.
std::expected<std::filesystem::path, platform::SystemError> backup_data_home(
    const std::filesystem::path& data_home);

// The migration state file's content for a completed migration.
std::string migration_state_json(const MigrationSummary& summary);

// Undoes a failed migration: removes the migrated folders and the state file
// from the data home, then copies the backup (if any) back. Returns the text to
// report: the restore's failure, else `failure`, else the injected-fault text.
std::string rollback_migration(const std::filesystem::path& data_home,
                               const std::optional<std::filesystem::path>& backup,
                               const std::optional<platform::SystemError>& failure);

// The whole migration step of a boot for the older product whose folder in the
// roaming application data is `legacy_product_folder`, reading the legacy home and
// the test switch from the environment. No product (empty): nothing to import. A
// failure text always starts "migration failed: ".
std::expected<MigrationSummary, std::string> migrate_legacy_data(const std::filesystem::path& data_home,
                                                                 std::string_view legacy_product_folder);

// The same step with the legacy home and the test switch given.
std::expected<MigrationSummary, std::string> migrate_legacy_data(const std::filesystem::path& data_home,
                                                                 const std::filesystem::path& legacy_home,
                                                                 bool fault_requested);

}  // namespace zeld::migrate
