#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "migrate/copy_tree.h"
#include "platform/system_error.h"

namespace zeld::migrate {

// What one migration step did. When `migrated` is false the step decided not to
// migrate, and the lists are empty and there is no backup.
struct MigrationSummary {
    std::vector<std::string> copied;   // entries of MIGRATED_DIRS copied, in table order
    std::vector<std::string> skipped;  // entries of CREDENTIAL_FILE_NAMES present, in table order
    std::optional<std::filesystem::path> backup;
    bool migrated = false;
    // Items of the legacy folders left out of the copy: links, pipes, sockets and
    // devices, unreadable items, and a top-level name that is not a folder.
    std::size_t left_out = 0;

    bool operator==(const MigrationSummary&) const = default;
};

// What the data home's import record says about an import under way. Written
// (in one step) before the copy begins and again, as Moving, once the copies in
// the staging folder are complete; removed once the import is done or undone.
struct ImportRecord {
    enum class Phase { Copying, Moving };
    Phase phase = Phase::Copying;
    // The backup folder's name in the data home, when this import made one.
    std::optional<std::string> backup;
    // Moving only: what the summary will say.
    std::vector<std::string> copied;
    std::vector<std::string> skipped;
    std::size_t left_out = 0;

    bool operator==(const ImportRecord&) const = default;
};

// Whether a start should import the legacy home: it is a folder, the data home
// has no migration state file, and none of the migrated folders exists there.
// Touches no file; anything that cannot be inspected counts as absent. (A data
// home with an import record is settled first, see migrate_legacy_data.)
bool migration_wanted(const std::filesystem::path& data_home, const std::filesystem::path& legacy_home);

// True when the data home lists any item other than the backup exclusions. An
// unreadable data home needs no backup.
bool needs_backup(const std::filesystem::path& data_home);

// Copies every item of the data home except the backup exclusions into a new
// "migration-backup-{ms}" folder there and returns that folder. Links and
// unreadable items are left out, by the rules of TreeCopy.
std::expected<std::filesystem::path, platform::SystemError> backup_data_home(
    const std::filesystem::path& data_home);

// The migration state file's content for a completed migration.
std::string migration_state_json(const MigrationSummary& summary);

// The import record's content, and the record read back from it (nothing when
// it is not a record).
std::string import_record_json(const ImportRecord& record);
std::optional<ImportRecord> parse_import_record(std::string_view text);

// Undoes an import that did not complete: removes the staging folder; for a
// record in the Moving phase also the folders it names that were moved into
// place and the state file; the backup folder the record names (the data home's
// own items were never changed, so it holds nothing that is not still there);
// and last the record itself. Removal errors are ignored: a record that stays
// is undone again at the next start. Returns the text to report: `failure`'s,
// else the injected-fault text.
std::string rollback_migration(const std::filesystem::path& data_home, const ImportRecord& record,
                               const std::optional<platform::SystemError>& failure);

// The whole migration step of a boot for the older product whose folder in the
// roaming application data is `legacy_product_folder`, reading the legacy home and
// the test switch from the environment. No product (empty): nothing to import.
//
// An import is complete or absent after any stop: the copies are made in the
// staging folder and moved into place only once all of them are done, and the
// import record tells the next start to finish moving them (an import stopped
// while moving) or to undo what there is and import afresh (stopped while
// copying). `stop_requested` is asked before each copied item; when it answers
// true the import is undone and the step fails with kBootCancelled. Any other
// failure text starts "migration failed: ".
std::expected<MigrationSummary, std::string> migrate_legacy_data(const std::filesystem::path& data_home,
                                                                 std::string_view legacy_product_folder,
                                                                 const StopCheck& stop_requested = {});

// The same step with the legacy home and the test switch given.
std::expected<MigrationSummary, std::string> migrate_legacy_data(const std::filesystem::path& data_home,
                                                                 const std::filesystem::path& legacy_home,
                                                                 bool fault_requested,
                                                                 const StopCheck& stop_requested = {});

}  // namespace zeld::migrate
