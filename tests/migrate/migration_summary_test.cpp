// The message that tells the user what a migration did, and its delivery to the
// boot page.

#include "migrate/migration_summary.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace zeld::migrate {
namespace {

struct SummaryCase {
    MigrationSummary summary;
    std::string expected;
};

TEST(FormatMigrationSummaryTest, ThreeLines) {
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

// Records what the boot thread asks of the window; the boot page is shown.
class RecordingWindow : public boot::WindowRequests {
public:
    explicit RecordingWindow(std::string url) : url_(std::move(url)) {}

    std::expected<std::string, std::string> current_url() override { return url_; }
    std::expected<void, std::string> navigate(const std::string& url) override {
        url_ = url;
        return {};
    }
    std::expected<void, std::string> evaluate_script(const std::string& script) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
        return {};
    }
    std::expected<void, std::string> show() override { return {}; }
    std::expected<void, std::string> focus() override { return {}; }

    std::vector<std::string> scripts() {
        std::lock_guard lock(mutex_);
        return scripts_;
    }

private:
    std::string url_;
    std::mutex mutex_;
    std::vector<std::string> scripts_;
};

TEST(ShowMigrationSummaryTest, CallsTheBootPageMigrationFunctionWithTheMessage) {
    const std::string boot_page = "zeld://localhost/index.html";
    RecordingWindow window(boot_page);
    const MigrationSummary summary{{"sessions"}, {"credentials"}, std::nullopt, true};
    boot::HandoffTiming quick;
    quick.delivery_interval = std::chrono::milliseconds(10);
    quick.delivery_period = std::chrono::milliseconds(50);

    show_migration_summary(window, boot_page, summary, quick);

    const auto scripts = window.scripts();
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.front(),
              boot::page_function_call(boot::kShowMigrationFunction,
                                       "Copied sessions.\nSkipped credentials.\nBackup: (none)"));
}

}  // namespace
}  // namespace zeld::migrate
