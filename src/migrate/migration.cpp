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

bool is_folder_at(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_file_at(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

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
        const bool created = fs::create_directory(folder, error);
        if (error) return std::unexpected(system_error_of(error));
        if (created) return folder;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unexpected(SystemError::from_error_code(std::make_error_code(std::errc::file_exists)));
}

// Copies every item of `from` (except the names `skip` rejects) to the same name in `to`.
template <typename Skip>
std::expected<void, SystemError> copy_items(const fs::path& from, const fs::path& to, Skip skip) {
    const auto names = platform::list_folder(from);
    if (!names) return std::unexpected(names.error());
    for (const fs::path& name : *names) {
        if (skip(text::path_text(name))) continue;
        if (auto copied = copy_item(from / name, to / name); !copied) return copied;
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

// Only what a migration can have made is removed: at the migrated names it only
// ever creates folders, and the state file is never a folder. A file or link of
// such a name was there before and is left alone.
void remove_migration_output(const fs::path& data_home) {
    std::error_code ignored;
    for (const auto name : MIGRATED_DIRS) {
        const fs::path folder = data_home / name;
        // Copied files keep a read-only attribute, which the removal clears.
        if (is_real_folder(folder)) (void)platform::remove_tree(folder);
    }
    const fs::path state_file = data_home / paths::kMigrationStateFile;
    if (!is_real_folder(state_file)) fs::remove(state_file, ignored);
}

std::expected<void, SystemError> write_whole_file(const fs::path& path, const std::string& content) {
    const auto file = platform::open_regular_file_for_writing(path, platform::WriteMode::Truncate,
                                                              platform::NewFileAccess::Everyone);
    if (!file) return std::unexpected(file.error());
    return platform::write_all(*file, content);
}

}  // namespace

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
    return std::ranges::any_of(
        *names, [](const fs::path& name) { return !is_backup_exclusion(text::path_text(name)); });
}

std::expected<fs::path, SystemError> backup_data_home(const fs::path& data_home) {
    std::error_code error;
    fs::create_directories(data_home, error);
    if (error) return std::unexpected(system_error_of(error));
    auto folder = create_backup_folder(data_home);
    if (!folder) return folder;
    const auto skip_excluded = [](const std::string& name) { return is_backup_exclusion(name); };
    if (auto copied = copy_items(data_home, *folder, skip_excluded); !copied) {
        return std::unexpected(copied.error());
    }
    return folder;
}

std::string migration_state_json(const MigrationSummary& summary) {
    nlohmann::json state = nlohmann::json::object();
    state["backup"] =
        summary.backup ? nlohmann::json(text::path_text(*summary.backup)) : nlohmann::json(nullptr);
    state["copied"] = summary.copied;
    state["skipped"] = summary.skipped;
    state["status"] = "ok";
    return state.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string rollback_migration(const fs::path& data_home, const std::optional<fs::path>& backup,
                               const std::optional<SystemError>& failure) {
    remove_migration_output(data_home);
    std::optional<SystemError> reported = failure;
    if (backup) {
        const auto restore_all = [](const std::string&) { return false; };
        if (auto restored = copy_items(*backup, data_home, restore_all); !restored)
            reported = restored.error();
    }
    if (!reported) return std::string(messages::kMigrationInjectedFault);
    return failure_text(*reported);
}

std::expected<MigrationSummary, std::string> migrate_legacy_data(const fs::path& data_home,
                                                                 std::string_view legacy_product_folder) {
    if (legacy_product_folder.empty()) return MigrationSummary{};
    const bool fault_requested = migration_fault_requested();
    return migrate_legacy_data(data_home, legacy_home_dir(legacy_product_folder), fault_requested);
}

std::expected<MigrationSummary, std::string> migrate_legacy_data(const fs::path& data_home,
                                                                 const fs::path& legacy_home,
                                                                 bool fault_requested) {
    if (!migration_wanted(data_home, legacy_home)) return MigrationSummary{};

    std::error_code error;
    fs::create_directories(data_home, error);
    if (error) return std::unexpected(failure_text(system_error_of(error)));

    MigrationSummary summary;
    if (needs_backup(data_home)) {
        auto backup = backup_data_home(data_home);
        if (!backup) return std::unexpected(failure_text(backup.error()));
        summary.backup = *backup;
    }
    summary.skipped = present_credential_files(legacy_home);

    for (const auto name : MIGRATED_DIRS) {
        const fs::path source = legacy_home / name;
        if (!anything_at(source)) continue;
        if (auto copied = copy_tree(source, data_home / name); !copied) {
            return std::unexpected(rollback_migration(data_home, summary.backup, copied.error()));
        }
        summary.copied.emplace_back(name);
    }
    if (fault_requested) return std::unexpected(rollback_migration(data_home, summary.backup, std::nullopt));

    if (auto written =
            write_whole_file(data_home / paths::kMigrationStateFile, migration_state_json(summary));
        !written) {
        return std::unexpected(rollback_migration(data_home, summary.backup, written.error()));
    }
    summary.migrated = true;
    return summary;
}

}  // namespace zeld::migrate
