// The migration summary delivered to the boot page.

#include "boot/migration_notice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zeld::boot {
namespace {

// Records what the boot thread asks of the window; the boot page is shown.
class RecordingWindow : public WindowRequests {
public:
    explicit RecordingWindow(std::string url) : url_(std::move(url)) {}

    // Answers with the address last passed to navigate(), or the constructor's one until then, so
    // a caller that asks where the window is sees its own navigation at once.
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

    // Returns a copy made under the lock that evaluate_script() takes, so the caller can walk the
    // result without holding the lock.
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
    const migrate::MigrationSummary summary{{"sessions"}, {"credentials"}, std::nullopt, true};
    // A 10 ms interval within a 50 ms period keeps the test short while leaving room for repeated
    // calls.
    HandoffTiming quick;
    quick.delivery_interval = std::chrono::milliseconds(10);
    quick.delivery_period = std::chrono::milliseconds(50);

    show_migration_summary(window, boot_page, summary, quick);

    const auto scripts = window.scripts();
    ASSERT_FALSE(scripts.empty());
    // Compares the first script and not the number of them, which depends on timing. The list
    // {"sessions"} gives "Copied sessions.", {"credentials"} gives "Skipped credentials.", and the
    // absent third value gives "Backup: (none)".
    EXPECT_EQ(scripts.front(), page_function_call(kShowMigrationFunction,
                                                  "Copied sessions.\nSkipped credentials.\nBackup: (none)"));
}

}  // namespace
}  // namespace zeld::boot
