// A web process that ends is reloaded; one that keeps ending within a short
// while sends the window back to the boot page.

#include "ui/page_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace zeld::ui {
namespace {

using namespace std::chrono_literals;
using Clock = WebProcessEndings::Clock;

TEST(WebProcessEndings, ReloadsUntilTheLimitWithinThePeriod) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> endings;  // since the start
        std::vector<PageRecovery> recoveries;
    };
    using enum PageRecovery;
    const Case cases[] = {
        {"one ending", {0s}, {Reload}},
        {"three within the period", {0s, 10s, 20s}, {Reload, Reload, BackToBootPage}},
        {"and every further one", {0s, 1s, 2s, 3s}, {Reload, Reload, BackToBootPage, BackToBootPage}},
        {"spread wider than the period", {0s, 40s, 80s, 120s}, {Reload, Reload, Reload, Reload}},
        {"the oldest leaves the period exactly", {0s, 30s, 60s}, {Reload, Reload, Reload}},
        {"a quiet spell starts afresh",
         {0s, 1s, 2s, 200s, 201s},
         {Reload, Reload, BackToBootPage, Reload, Reload}},
    };
    const auto start = Clock::time_point{} + 1h;
    for (const Case& c : cases) {
        WebProcessEndings endings(3, 1min);
        std::vector<PageRecovery> seen;
        for (const auto at : c.endings) seen.push_back(endings.record(start + at));
        EXPECT_EQ(seen, c.recoveries) << c.name;
    }
}

}  // namespace
}  // namespace zeld::ui
