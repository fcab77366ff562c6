/*
 * Finds the older product's data folder from the environment and holds the rules for what a backup
 * passes over.
 */
#include "migrate/legacy_home.h"

#include <string>

#include "paths/file_names.h"
#include "paths/paths.h"
#include "text/utf8.h"

namespace zeld::migrate {

bool is_backup_exclusion(std::string_view name) {
    // Names must match exactly, except those of backup folders, which end in a varying number and
    // are known by their prefix.
    return name == paths::kLogsDir || name == paths::kLockFile || name == paths::kLegacyWebViewDataDir ||
           name.starts_with(paths::kMigrationBackupPrefix) || name == paths::kMigrationStagingDir ||
           name == paths::kMigrationRecordFile || name == paths::kMigrationRecordTemporaryFile ||
           name == paths::kMigrationStateTemporaryFile;
}

std::filesystem::path legacy_home_dir(std::string_view product_folder) {
    // The first setting found wins: the override is the complete folder, while the application
    // data variable, like the fallback below, still gets the product folder appended.
    if (auto overridden = paths::env_override(std::string(kLegacyHomeVariable).c_str())) {
        return text::path_from_text(*overridden);
    }
    if (auto app_data = paths::env_override(std::string(kAppDataVariable).c_str())) {
        return text::path_from_text(*app_data) / text::path_from_text(product_folder);
    }
    return paths::user_home_dir() / kRoamingAppDataUnderUserHome / text::path_from_text(product_folder);
}

bool migration_fault_requested() {
    const auto value = paths::env_text(std::string(kMigrateFaultVariable).c_str());
    return value && *value == "1";
}

}  // namespace zeld::migrate
