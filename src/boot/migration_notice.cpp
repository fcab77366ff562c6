/*
 * Formats a finished migration's summary as text and hands it to the boot message routine with the
 * name of the page function that displays it.
 */
#include "boot/migration_notice.h"

#include "migrate/migration_summary.h"

namespace zeld::boot {

void show_migration_summary(WindowRequests& window, const std::optional<std::string>& boot_page_url,
                            const migrate::MigrationSummary& summary, const HandoffTiming& timing) {
    show_boot_message(window, boot_page_url, kShowMigrationFunction,
                      migrate::format_migration_summary(summary), timing);
}

}  // namespace zeld::boot
