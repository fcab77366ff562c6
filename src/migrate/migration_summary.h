#pragma once

#include <optional>
#include <string>

#include "boot/handoff.h"
#include "boot/window_requests.h"
#include "migrate/migration.h"

namespace zeld::migrate {

// The three-line message that tells the user what a completed migration did:
// "Copied {names}." (or "(nothing)"), "Skipped credentials.", "Backup: {folder}"
// (or "(none)"), separated by line feeds.
std::string format_migration_summary(const MigrationSummary& summary);

// Shows the summary on the boot page (bringing the window back to it when
// needed). Blocks for the page's delivery period; never fails. `timing` is the
// hand-off's own unless a test shortens it.
void show_migration_summary(boot::WindowRequests& window, const std::optional<std::string>& boot_page_url,
                            const MigrationSummary& summary, const boot::HandoffTiming& timing = {});

}  // namespace zeld::migrate
