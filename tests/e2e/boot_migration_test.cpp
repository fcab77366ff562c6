// The one-time import of the older product's data, seen from outside: a failed
// import stops the boot before any sidecar runs, the next start imports and shows
// its summary on the boot page before the application, and a later start does
// not import again.

#include "boot_support.h"
#include "migrate/migration_summary.h"

namespace zeld::e2e {
namespace {

using BootMigration = BootTest;

std::string boot_failed(std::string_view message) {
    return messages::with_prefix(messages::kBootFailedPrefix, message);
}

TEST_F(BootMigration, FailedImportThenImportWithSummaryThenNoImport) {
    const fs::path legacy = dir_ / "legacy";
    write_file(legacy / "sessions" / "one.json", "{\"session\":1}");
    write_file(legacy / "settings" / "settings.json", "{\"theme\":\"dark\"}");
    write_file(legacy / "credentials", "secret=do-not-copy\n");
    const auto with_legacy = [&](std::map<std::string, std::optional<std::string>> env = {}) {
        env["ZEL_LEGACY_HOME"] = legacy.string();
        return with_entry("secret-witness-app.js", std::move(env));
    };

    {  // The injected fault: the copy is rolled back and no sidecar is started.
        Shell& shell = start(with_legacy({{"ZEL_DESKTOP_MIGRATE_FAIL", "1"}}), "failing");
        ASSERT_TRUE(shell.wait_for_diagnostic(boot_failed(messages::kMigrationInjectedFault)))
            << shell.stderr_text();
        Page page;
        EXPECT_TRUE(shell.wait_for_page(
            [](const Page& p) { return p.shows_error(messages::kMigrationInjectedFault); }, page, 15s))
            << page;
        EXPECT_TRUE(named(shell.processes(), "node").empty()) << describe(shell.processes());
        EXPECT_FALSE(fs::exists(home_.pid_file()));
        EXPECT_FALSE(fs::exists(dir_ / "received-secrets.json")) << "a sidecar was launched";
        EXPECT_FALSE(fs::exists(home_.dir / "sessions"));
        shell.send(SIGTERM);
        EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    }

    {  // The import, its summary for the delivery period, then the application.
        Shell& shell = start(with_legacy(), "importing");
        migrate::MigrationSummary summary;
        summary.copied = {"sessions", "settings"};
        const std::string detail = migrate::format_migration_summary(summary);
        Page page;
        // The page sets the status and the summary together; the accessibility
        // tree the test reads may show the one a moment before the other.
        ASSERT_TRUE(shell.wait_for_page(
            [&](const Page& p) {
                return p.is_boot_page() && p.status() == kMigrationStatus && p.detail() == detail;
            },
            page, 30s))
            << page;
        const auto summary_seen = std::chrono::steady_clock::now();
        EXPECT_TRUE(page.id("open-logs").empty());
        ASSERT_TRUE(wait_until([&] { return fs::exists(dir_ / "received-secrets.json"); }, 30s));
        const auto held = std::chrono::steady_clock::now() - summary_seen;
        EXPECT_GT(held, 3s) << "the summary stays about 5 s before the sidecar starts";
        std::cout << "[ measured ] summary shown for about "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(held).count()
                  << " ms before the sidecar started\n";
        expect_example_app(shell);
        EXPECT_EQ(read_file(home_.dir / "sessions" / "one.json"), "{\"session\":1}");
        EXPECT_TRUE(fs::exists(home_.dir / "settings" / "settings.json"));
        EXPECT_FALSE(fs::exists(home_.dir / "credentials"));
        EXPECT_TRUE(shell.diagnostics().empty()) << shell.stderr_text();
        shell.send(SIGTERM);
        EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    }

    {  // Already imported: straight to the application, nothing copied again.
        write_file(legacy / "sessions" / "two.json", "{\"session\":2}");
        fs::remove(dir_ / "received-secrets.json");
        Shell& shell = start(with_legacy(), "later");
        bool summary_shown = false;
        Page page;
        EXPECT_TRUE(shell.wait_for_page(
            [&](const Page& p) {
                summary_shown = summary_shown || p.status() == kMigrationStatus;
                return p.is_example_app();
            },
            page, 40s))
            << page;
        EXPECT_FALSE(summary_shown);
        EXPECT_FALSE(fs::exists(home_.dir / "sessions" / "two.json"));
        shell.send(SIGTERM);
        EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    }
}

}  // namespace
}  // namespace zeld::e2e
