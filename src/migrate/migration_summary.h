#pragma once

#include <string>

#include "migrate/migration.h"

namespace zeld::migrate {

// The three-line message that tells the user what a completed migration did:
// "Copied {names}." (or "(nothing)"), "Skipped credentials.", "Backup: {folder}"
// (or "(none)"), separated by line feeds.
std::string format_migration_summary(const MigrationSummary& summary);

}  // namespace zeld::migrate
