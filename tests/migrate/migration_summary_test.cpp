// The message that tells the user what a migration did.

#include "migrate/migration_summary.h"

#include <gtest/gtest.h>

#include <vector>

namespace zeld::migrate {
namespace {

struct SummaryCase {
    MigrationSummary summary;
    std::string expected;
};

TEST(FormatMigrationSummaryTest, ThreeLines) {
    // The second line reads the same whether skipped is empty, holds one name or holds two, so it
    // does not come from the list. An empty copied list and a missing backup have their own words,
    // (nothing) and (none). The last case has a path that is not valid UTF-8: its FF byte comes
    // out as EF BF BD, the replacement character, so the message stays valid text. These summaries
    // do not set left_out, and no fourth line appears.
    const SummaryCase cases[] = {
        {{{"sessions", "settings"}, {}, std::nullopt, true},
         "Copied sessions, settings.\nSkipped credentials.\nBackup: (none)"},
        {{{}, {"credentials"}, std::nullopt, true},
         "Copied (nothing).\nSkipped credentials.\nBackup: (none)"},
        {{{"sessions", "settings", "attachments", "storages", "profiles"},
          {"credentials", ".credentials.yaml"},
          std::filesystem::path("/home/u/.zel/migration-backup-1700000000123"),
          true},
         "Copied sessions, settings, attachments, storages, profiles.\nSkipped credentials.\n"
         "Backup: /home/u/.zel/migration-backup-1700000000123"},
        {{{"profiles"}, {}, std::filesystem::path("/home/D\xC3\xA4t\xFF/migration-backup-1"), true},
         "Copied profiles.\nSkipped credentials.\nBackup: /home/D\xC3\xA4t\xEF\xBF\xBD/migration-backup-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_migration_summary(c.summary), c.expected);
}

// Items left out of the copy add a fourth line; the first three stay as they are.
TEST(FormatMigrationSummaryTest, LeftOutItemsAddAFourthLine) {
    MigrationSummary summary{{"sessions"}, {}, std::nullopt, true};
    summary.left_out = 1;
    EXPECT_EQ(
        format_migration_summary(summary),
        "Copied sessions.\nSkipped credentials.\nBackup: (none)\nSkipped 1 item that could not be copied.");
    // One item takes the singular, more than one the plural.
    summary.left_out = 3;
    EXPECT_EQ(
        format_migration_summary(summary),
        "Copied sessions.\nSkipped credentials.\nBackup: (none)\nSkipped 3 items that could not be copied.");
}

}  // namespace
}  // namespace zeld::migrate
