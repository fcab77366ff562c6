#pragma once

#include <string>

#include "migrate/migration.h"

namespace zeld::migrate {

// The message that tells the user what a completed migration did, in lines
// separated by line feeds: "Copied {names}." (or "(nothing)"), "Skipped
// credentials.", "Backup: {folder}" (or "(none)"), and only when items were left
// out of the copy a fourth, "Skipped {n} items that could not be copied." ("1
// item" for one).
std::string format_migration_summary(const MigrationSummary& summary);

}  // namespace zeld::migrate
