#pragma once

#include <optional>
#include <string>

#include "boot/handoff.h"
#include "boot/window_requests.h"
#include "migrate/migration.h"

namespace zeld::boot {

// Shows what a completed migration did on the boot page (bringing the window
// back to it when needed). Blocks for the page's delivery period; never fails.
// `timing` is the hand-off's own unless a test shortens it.
void show_migration_summary(WindowRequests& window, const std::optional<std::string>& boot_page_url,
                            const migrate::MigrationSummary& summary, const HandoffTiming& timing = {});

}  // namespace zeld::boot
