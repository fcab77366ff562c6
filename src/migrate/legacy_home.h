#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace zeld::migrate {

// The top-level items copied from the legacy home into the data home, in the
// order in which they are copied and reported. Any of them present as a folder
// in the data home means the data has been imported already.
inline constexpr std::array<std::string_view, 5> MIGRATED_DIRS = {"sessions", "settings", "attachments",
                                                                  "storages", "profiles"};

// Top-level items of the legacy home that are never copied; those present are
// reported as skipped.
inline constexpr std::array<std::string_view, 3> CREDENTIAL_FILE_NAMES = {"credentials", ".credentials.yaml",
                                                                          ".credentials.yml"};

inline constexpr std::string_view kLegacyHomeVariable = "ZEL_LEGACY_HOME";
inline constexpr std::string_view kAppDataVariable = "APPDATA";
inline constexpr std::string_view kMigrateFaultVariable = "ZEL_DESKTOP_MIGRATE_FAIL";
inline constexpr std::string_view kRoamingAppDataUnderUserHome = "AppData/Roaming";

// Top-level names of the data home that neither call for nor enter a backup: the
// logs folder, the lock file, every earlier backup folder, the web view profile
// of earlier Windows builds (a running web view holds its files open), and the
// import's own staging folder, record and temporary files.
bool is_backup_exclusion(std::string_view name);

// Where the older product whose folder in the roaming application data is
// `product_folder` keeps its data. The folder need not exist.
std::filesystem::path legacy_home_dir(std::string_view product_folder);

// True when the test switch asks a migration to fail right after its copy.
bool migration_fault_requested();

}  // namespace zeld::migrate
