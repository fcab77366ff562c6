/*
 * Imports an older product's folders into the data home so that a stopped import can be settled at
 * the next start. Copies go to a staging folder first and are renamed into place only when all are
 * complete. A record file in the data home carries the phase: while it says copying, the next
 * start undoes the import; once it says moving, the next start finishes it. The record is
 * therefore written before the step it covers and removed last. The legacy home is only read.
 */
#include "migrate/migration.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/messages.h"
#include "migrate/copy_tree.h"
#include "migrate/legacy_home.h"
#include "paths/file_names.h"
#include "platform/file_copy.h"
#include "platform/regular_file.h"
#include "text/utf8.h"

namespace zeld::migrate {
namespace fs = std::filesystem;
using platform::SystemError;

namespace {

// The error_code overloads here and below do not throw for a path that cannot be examined; it then
// counts as not there. They follow links, so a link to a folder passes as a folder.
bool is_folder_at(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_file_at(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Follows links, so a dangling link counts as nothing here, unlike in item_at.
bool anything_at(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A folder itself, not a link (or junction) to one.
bool is_real_folder(const fs::path& path) { return platform::is_real_folder(path).value_or(false); }

std::string failure_text(const SystemError& error) {
    return messages::with_prefix(messages::kMigrationFailedPrefix, error.text());
}

std::uint64_t milliseconds_since_epoch() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 would give a negative count, which the unsigned result cannot hold.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Creates a backup folder named after the current millisecond. Should a folder of
// that name exist already (two migrations within one millisecond), it waits for
// the next millisecond rather than mixing two backups; a clock that does not move
// for a whole second ends the wait with the "exists" error.
std::expected<fs::path, SystemError> create_backup_folder(const fs::path& data_home) {
    constexpr int kAttempts = 1000;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const fs::path folder = data_home / (std::string(paths::kMigrationBackupPrefix) +
                                             std::to_string(milliseconds_since_epoch()));
        std::error_code error;
        // An existing folder is no error for create_directory: it returns false, and that leads to
        // the wait and another try.
        const bool created = fs::create_directory(folder, error);
        if (error) return std::unexpected(system_error_of(error));
        if (created) return folder;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Each of the 1000 attempts slept at least one millisecond, which makes up the second.
    return std::unexpected(SystemError::from_error_code(std::make_error_code(std::errc::file_exists)));
}

using Phase = ImportRecord::Phase;

constexpr std::string_view kPhaseCopying = "copying";
constexpr std::string_view kPhaseMoving = "moving";
// A record is a few hundred bytes; anything much larger is not one.
constexpr std::uintmax_t kRecordSizeLimit = 64 * 1024;

fs::path staging_dir(const fs::path& data_home) { return data_home / paths::kMigrationStagingDir; }

// Copies every item of `from` (except the names `skip` rejects) to the same name in `to`.
template <typename Skip>
std::expected<void, SystemError> copy_items(TreeCopy& copy, const fs::path& from, const fs::path& to,
                                            Skip skip) {
    // The names are listed once, before the first copy.
    const auto names = platform::list_folder(from);
    if (!names) return std::unexpected(names.error());
    for (const fs::path& name : *names) {
        if (skip(text::path_text(name))) continue;
        // Only an error stops the loop; an item that was left out gives false, which is counted in
        // `copy` and passes as success.
        if (auto copied = copy.copy_item(from / name, to / name); !copied)
            return std::unexpected(copied.error());
    }
    return {};
}

std::vector<std::string> present_credential_files(const fs::path& legacy_home) {
    std::vector<std::string> present;
    for (const auto name : CREDENTIAL_FILE_NAMES) {
        if (anything_at(legacy_home / name)) present.emplace_back(name);
    }
    return present;
}

// Anything at all at `path`, a dangling link included.
bool item_at(const fs::path& path) {
    // symlink_status looks at the link itself, which is how a dangling one is seen. This matters
    // before a rename, where such a link also occupies the name.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A name the import made for its backup: a plain backup folder name, nothing
// that leads out of the data home.
bool is_own_backup_name(const std::string& name) {
    // At least one digit must follow the prefix and nothing but digits may. The prefix with
    // 1700000000000 passes; the prefix alone, or with "/../x" after it, does not. Rollback deletes
    // the named folder with all its contents, so the test has to be this narrow.
    return name.size() > paths::kMigrationBackupPrefix.size() &&
           name.starts_with(paths::kMigrationBackupPrefix) &&
           name.find_first_not_of("0123456789", paths::kMigrationBackupPrefix.size()) == std::string::npos;
}

std::expected<void, SystemError> write_atomically(const fs::path& data_home, std::string_view name,
                                                  std::string_view temporary, const std::string& content) {
    // The temporary file lies in the data home beside its target. Both temporary names in use are
    // backup exclusions, so one left behind by a stopped start does not call for a backup.
    return platform::replace_file(data_home / name, data_home / temporary, content,
                                  platform::NewFileAccess::Everyone);
}

std::expected<void, SystemError> write_record(const fs::path& data_home, const ImportRecord& record) {
    return write_atomically(data_home, paths::kMigrationRecordFile, paths::kMigrationRecordTemporaryFile,
                            import_record_json(record));
}

std::optional<ImportRecord> read_record(const fs::path& data_home) {
    const fs::path path = data_home / paths::kMigrationRecordFile;
    std::error_code error;
    // The size is checked before reading, so a huge file under the record's name is not loaded
    // into memory. Whatever fails here, the caller sees the same result: no usable record.
    const auto size = fs::file_size(path, error);
    if (error || size > kRecordSizeLimit) return std::nullopt;
    const auto content = platform::read_regular_file(path);
    if (!content) return std::nullopt;
    return parse_import_record(*content);
}

MigrationSummary summary_of(const fs::path& data_home, const ImportRecord& record) {
    MigrationSummary summary;
    summary.copied = record.copied;
    summary.skipped = record.skipped;
    // The record holds only the folder's name, so the full path is built again from the data home
    // of this start.
    if (record.backup) summary.backup = data_home / text::path_from_text(*record.backup);
    summary.left_out = record.left_out;
    summary.migrated = true;
    return summary;
}

// Moves each finished copy from the staging folder to its place (one already
// moved by an earlier, stopped start is passed over), writes the state file in
// one step, and removes the staging folder and the record.
std::expected<MigrationSummary, SystemError> finish_import(const fs::path& data_home,
                                                           const ImportRecord& record) {
    for (const auto& name : record.copied) {
        const fs::path staged = staging_dir(data_home) / name;
        const fs::path target = data_home / name;
        // Both conditions are needed. If a start ended after moving "sessions" but before
        // "settings", the next one passes over the first and renames the second. If a name is in
        // neither place, the rename fails and the caller rolls back.
        if (!item_at(staged) && is_real_folder(target)) continue;
        std::error_code error;
        fs::rename(staged, target, error);
        if (error) return std::unexpected(system_error_of(error));
    }
    const MigrationSummary summary = summary_of(data_home, record);
    // The state file is written only after all folders are in place, because migration_wanted
    // takes its presence as proof of a completed import.
    if (auto written = write_atomically(data_home, paths::kMigrationStateFile,
                                        paths::kMigrationStateTemporaryFile, migration_state_json(summary));
        !written) {
        return std::unexpected(written.error());
    }
    (void)platform::remove_tree(staging_dir(data_home));
    std::error_code ignored;
    // The record goes last: a start that ends before this line leaves it behind, and the next
    // start runs these steps again, passing over the folders already moved.
    fs::remove(data_home / paths::kMigrationRecordFile, ignored);
    return summary;
}

// A folder of the legacy home can only be moved into place where the data home
// has nothing of its name (the decision has ruled out a folder; a file or link
// of the user's may be there).
std::expected<void, SystemError> check_targets_free(const fs::path& data_home, const fs::path& legacy_home) {
    for (const auto name : MIGRATED_DIRS) {
        // Only names the legacy home has as real folders matter, since no others are moved. A file
        // called "settings" in the data home is no obstacle if the legacy home has no such folder.
        if (!is_real_folder(legacy_home / name) || !item_at(data_home / name)) continue;
        return std::unexpected(system_error_of(std::make_error_code(std::errc::not_a_directory)));
    }
    return {};
}

// Undoes what a start found of an import an earlier start did not complete:
// finishes the move when the copies were complete, else undoes it all. A record
// that cannot be read is undone as far as the staging folder goes.
std::expected<std::optional<MigrationSummary>, std::string> settle_earlier_import(const fs::path& data_home) {
    // An empty optional tells the caller to go on with a fresh import, a summary that the earlier
    // one is now complete, and an error that finishing failed and was rolled back.
    if (!item_at(data_home / paths::kMigrationRecordFile)) return std::nullopt;
    const auto record = read_record(data_home);
    if (!record) {
        // An empty record names no folders and no backup, so nothing is deleted on the word of an
        // unreadable file. The returned text is dropped because this is no failure of the present
        // start.
        rollback_migration(data_home, ImportRecord{}, std::nullopt);
        return std::nullopt;
    }
    // In this phase nothing has been moved into place yet, so undoing touches only the staging
    // folder, the backup and the import's own files.
    if (record->phase == Phase::Copying) {
        rollback_migration(data_home, *record, std::nullopt);
        return std::nullopt;
    }
    auto finished = finish_import(data_home, *record);
    if (!finished) return std::unexpected(rollback_migration(data_home, *record, finished.error()));
    return *finished;
}

}  // namespace

// A single migrated folder in the data home is enough to refuse, even without a state file. A
// half-moved import would look the same, which is why migrate_legacy_data settles an earlier one
// before asking.
bool migration_wanted(const fs::path& data_home, const fs::path& legacy_home) {
    if (!is_folder_at(legacy_home)) return false;
    if (is_file_at(data_home / paths::kMigrationStateFile)) return false;
    for (const auto name : MIGRATED_DIRS) {
        if (is_folder_at(data_home / name)) return false;
    }
    return true;
}

bool needs_backup(const fs::path& data_home) {
    const auto names = platform::list_folder(data_home);
    if (!names) return false;
    // An empty data home, or one holding only excluded names such as logs and the lock file, needs
    // no backup.
    return std::ranges::any_of(
        *names, [](const fs::path& name) { return !is_backup_exclusion(text::path_text(name)); });
}

namespace {

std::expected<void, SystemError> fill_backup(TreeCopy& copy, const fs::path& data_home,
                                             const fs::path& folder) {
    // The backup folder lies inside the data home being copied. Its prefix is among the
    // exclusions, which keeps the copy from descending into its own target.
    const auto skip_excluded = [](const std::string& name) { return is_backup_exclusion(name); };
    return copy_items(copy, data_home, folder, skip_excluded);
}

}  // namespace

std::expected<fs::path, SystemError> backup_data_home(const fs::path& data_home) {
    std::error_code error;
    fs::create_directories(data_home, error);
    if (error) return std::unexpected(system_error_of(error));
    auto folder = create_backup_folder(data_home);
    if (!folder) return folder;
    // Built without a stop check, so this backup cannot be cancelled.
    TreeCopy copy;
    if (auto copied = fill_backup(copy, data_home, *folder); !copied) return std::unexpected(copied.error());
    return folder;
}

std::string migration_state_json(const MigrationSummary& summary) {
    nlohmann::json state = nlohmann::json::object();
    state["backup"] =
        summary.backup ? nlohmann::json(text::path_text(*summary.backup)) : nlohmann::json(nullptr);
    state["copied"] = summary.copied;
    state["skipped"] = summary.skipped;
    state["status"] = "ok";
    // The replace handler turns bytes that are not valid UTF-8, possible in a path, into U+FFFD;
    // the default handler would throw.
    return state.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string import_record_json(const ImportRecord& record) {
    nlohmann::json json = nlohmann::json::object();
    json["phase"] = record.phase == Phase::Moving ? kPhaseMoving : kPhaseCopying;
    // The keys written here are those parse_import_record reads, so the two must change together.
    json["backup"] = record.backup ? nlohmann::json(*record.backup) : nlohmann::json(nullptr);
    json["copied"] = record.copied;
    json["skipped"] = record.skipped;
    json["left_out"] = record.left_out;
    return json.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::optional<ImportRecord> parse_import_record(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // is refused by the next line.
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto names_in = [](const nlohmann::json& list) -> std::optional<std::vector<std::string>> {
        if (!list.is_array()) return std::nullopt;
        std::vector<std::string> names;
        for (const auto& name : list) {
            if (!name.is_string()) return std::nullopt;
            names.push_back(name.get<std::string>());
        }
        return names;
    };
    ImportRecord record;
    const auto phase = json.find("phase");
    if (phase == json.end() || !phase->is_string()) return std::nullopt;
    // An unknown phase voids the record, since the phase decides between finishing an import and
    // deleting it.
    if (*phase == kPhaseMoving) {
        record.phase = Phase::Moving;
    } else if (*phase != kPhaseCopying) {
        return std::nullopt;
    }
    const auto backup = json.find("backup");
    // A null or absent backup means none was made, but a string of the wrong form voids the whole
    // record.
    if (backup != json.end() && backup->is_string()) {
        record.backup = backup->get<std::string>();
        if (!is_own_backup_name(*record.backup)) return std::nullopt;
    }
    // A missing list counts as empty; one that is present but not an array of strings voids the
    // record.
    const auto copied = names_in(json.value("copied", nlohmann::json::array()));
    const auto skipped = names_in(json.value("skipped", nlohmann::json::array()));
    if (!copied || !skipped) return std::nullopt;
    // Only the migrated names ever move into place.
    for (const auto& name : *copied) {
        // These names are joined to the data home for renaming and deleting, so one foreign entry
        // such as "../x" refuses the whole record.
        if (std::ranges::find(MIGRATED_DIRS, name) == MIGRATED_DIRS.end()) return std::nullopt;
    }
    record.copied = *copied;
    record.skipped = *skipped;
    const auto left_out = json.find("left_out");
    // The count is only reported, so a missing or negative one leaves the default instead of
    // voiding the record.
    if (left_out != json.end() && left_out->is_number_unsigned())
        record.left_out = left_out->get<std::size_t>();
    return record;
}

std::string rollback_migration(const fs::path& data_home, const ImportRecord& record,
                               const std::optional<SystemError>& failure) {
    (void)platform::remove_tree(staging_dir(data_home));
    // Clean-up carries on past errors, so that one item that cannot be removed does not keep the
    // others.
    std::error_code ignored;
    if (record.phase == Phase::Moving) {
        // Only what this import moved into place: the decision and the check of
        // free targets left nothing of these names there before it.
        for (const auto& name : record.copied) {
            if (is_real_folder(data_home / name)) (void)platform::remove_tree(data_home / name);
        }
        const fs::path state_file = data_home / paths::kMigrationStateFile;
        // is_file_at follows links, so the second test is needed to leave a link standing under
        // this name.
        if (is_file_at(state_file) && !fs::is_symlink(state_file, ignored)) fs::remove(state_file, ignored);
    }
    fs::remove(data_home / paths::kMigrationStateTemporaryFile, ignored);
    // The name is tested here as well, because a record handed in by a caller need not have come
    // through parse_import_record.
    if (record.backup && is_own_backup_name(*record.backup))
        (void)platform::remove_tree(data_home / *record.backup);
    fs::remove(data_home / paths::kMigrationRecordTemporaryFile, ignored);
    // The record is removed after everything it describes, so a rollback that is cut short is
    // taken up again by the next start.
    fs::remove(data_home / paths::kMigrationRecordFile, ignored);
    if (!failure) return std::string(messages::kMigrationInjectedFault);
    return failure_text(*failure);
}

std::expected<MigrationSummary, std::string> migrate_legacy_data(const fs::path& data_home,
                                                                 std::string_view legacy_product_folder,
                                                                 const StopCheck& stop_requested) {
    // Without a product folder there is nowhere to import from, and an empty summary is a success,
    // not an error.
    if (legacy_product_folder.empty()) return MigrationSummary{};
    // The environment is read in this overload only; the other one gets the folder and the switch
    // as plain arguments.
    const bool fault_requested = migration_fault_requested();
    return migrate_legacy_data(data_home, legacy_home_dir(legacy_product_folder), fault_requested,
                               stop_requested);
}

namespace {

// What a failed or stopped import reports once it is undone.
std::string undo(const fs::path& data_home, const ImportRecord& record, const TreeCopy& copy,
                 const SystemError& error) {
    // The rollback runs in either case; a stop only replaces its text, so that a cancelled start
    // is not reported as a failed migration.
    const std::string text = rollback_migration(data_home, record, error);
    return copy.stopped() ? std::string(messages::kBootCancelled) : text;
}

// Copies each migrated folder of the legacy home into the staging folder; a
// top-level name that is not a folder is left out.
std::expected<void, SystemError> copy_into_staging(TreeCopy& copy, const fs::path& legacy_home,
                                                   const fs::path& staging, ImportRecord& record) {
    for (const auto name : MIGRATED_DIRS) {
        const fs::path source = legacy_home / name;
        if (!item_at(source)) continue;
        if (!is_real_folder(source)) {
            ++record.left_out;
            continue;
        }
        const auto copied = copy.copy_tree(source, staging / name);
        if (!copied) return std::unexpected(copied.error());
        // False means the folder could not be listed and nothing of it was staged. It must stay
        // out of the record, or finish_import would try to rename a folder that does not exist.
        if (*copied) record.copied.emplace_back(name);
    }
    // Adds what was left out inside the folders to the top-level names counted above: one link in
    // place of a folder and two unreadable files make 3.
    record.left_out += copy.left_out();
    return {};
}

}  // namespace

std::expected<MigrationSummary, std::string> migrate_legacy_data(const fs::path& data_home,
                                                                 const fs::path& legacy_home,
                                                                 bool fault_requested,
                                                                 const StopCheck& stop_requested) {
    // This has to come first: folders moved by an unfinished import would make migration_wanted
    // answer no, and the rest would never arrive.
    auto earlier = settle_earlier_import(data_home);
    if (!earlier) return std::unexpected(earlier.error());
    if (*earlier) return **earlier;

    if (!migration_wanted(data_home, legacy_home)) return MigrationSummary{};

    std::error_code error;
    fs::create_directories(data_home, error);
    if (error) return std::unexpected(failure_text(system_error_of(error)));
    // Checked before the backup and the record are made, so this failure needs no rollback.
    if (auto free = check_targets_free(data_home, legacy_home); !free)
        return std::unexpected(failure_text(free.error()));
    const fs::path staging = staging_dir(data_home);
    // Old files left in staging would be moved into place together with the new copies, so a
    // folder that cannot be cleared ends the import.
    if (auto cleared = platform::remove_tree(staging); !cleared)
        return std::unexpected(failure_text(cleared.error()));

    ImportRecord record;
    std::optional<fs::path> backup;
    if (needs_backup(data_home)) {
        auto folder = create_backup_folder(data_home);
        if (!folder) return std::unexpected(failure_text(folder.error()));
        backup = *folder;
        // Storing the name before the backup is filled lets a later start find and remove a partly
        // filled one.
        record.backup = text::path_text(folder->filename());
    }
    // From here on a killed start can be undone by the next one. If the write itself fails, the
    // still empty backup folder is the only thing to take back.
    if (auto written = write_record(data_home, record); !written) {
        if (backup) (void)platform::remove_tree(*backup);
        return std::unexpected(failure_text(written.error()));
    }

    TreeCopy copy(stop_requested);
    if (backup) {
        if (auto copied = fill_backup(copy, data_home, *backup); !copied)
            return std::unexpected(undo(data_home, record, copy, copied.error()));
    }
    // What the backup left out is the data home's, not the import's.
    TreeCopy import(stop_requested);
    // These names are only reported; copy_into_staging walks MIGRATED_DIRS, which holds none of
    // them.
    record.skipped = present_credential_files(legacy_home);
    if (auto copied = copy_into_staging(import, legacy_home, staging, record); !copied)
        return std::unexpected(undo(data_home, record, import, copied.error()));
    // The test switch acts when all copies exist but nothing has moved, so the rollback has both a
    // staging folder and any backup to remove.
    if (fault_requested) return std::unexpected(rollback_migration(data_home, record, std::nullopt));

    // This write is the turning point: once it is on disk, a later start completes the import. It
    // also stores the copied names, which finish_import needs. The stop check is not asked after
    // this.
    record.phase = Phase::Moving;
    if (auto written = write_record(data_home, record); !written) {
        // Nothing has moved yet, so the phase is set back; otherwise the rollback would go on to
        // delete folders and the state file in the data home.
        record.phase = Phase::Copying;
        return std::unexpected(rollback_migration(data_home, record, written.error()));
    }
    auto finished = finish_import(data_home, record);
    // The phase is still moving here, so the rollback also removes the folders that had already
    // reached the data home.
    if (!finished) return std::unexpected(rollback_migration(data_home, record, finished.error()));
    return *finished;
}

}  // namespace zeld::migrate
