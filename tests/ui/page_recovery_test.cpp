// A web process that ends is reloaded; one that keeps ending within a short
// while sends the window back to the boot page. One that keeps not responding
// counts as ended.

#include "ui/page_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace zeld::ui {
namespace {

using namespace std::chrono_literals;
using Clock = WebProcessEndings::Clock;

// Feeds made-up times to two counters and compares the whole sequence of answers with a table. One
// counter looks back over a sliding period and decides between a reload and the boot page; the
// other counts a run of reports whose neighbours are close enough. Times are passed in as
// arguments, so no test sleeps and the exact boundaries can be hit.
TEST(WebProcessEndings, ReloadsUntilTheLimitWithinThePeriod) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> endings;  // since the start
        std::vector<PageRecovery> recoveries;
    };
    using enum PageRecovery;
    // With a limit of 3 in one minute, endings at 0, 10 and 20 s make the third one too many. At
    // 0, 30 and 60 s the first is exactly a minute old and no longer counts, so two remain and the
    // page is reloaded.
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

TEST(UnresponsiveReports, APageIsHungAtTheLimitOfOneRunOfReports) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> reports;  // since the start
        std::vector<bool> hung;
    };
    // The gap is measured between neighbours: 0, 15 and 30 s form a run although they span 30 s.
    // Reaching the limit starts the count again, so six reports 5 s apart answer true at the third
    // and sixth.
    const Case cases[] = {
        {"one report", {0s}, {false}},
        {"a run of three", {0s, 5s, 10s}, {false, false, true}},
        {"a run goes on after it counted",
         {0s, 5s, 10s, 15s, 20s, 25s},
         {false, false, true, false, false, true}},
        {"reports further apart than the gap", {0s, 20s, 40s, 60s}, {false, false, false, false}},
        {"a gap of exactly the limit still counts", {0s, 15s, 30s}, {false, false, true}},
        {"a pause starts a new run", {0s, 5s, 60s, 65s, 70s}, {false, false, false, false, true}},
    };
    const auto start = Clock::time_point{} + 1h;
    for (const Case& c : cases) {
        UnresponsiveReports reports(3, 15s);
        std::vector<bool> seen;
        for (const auto at : c.reports) seen.push_back(reports.record(start + at));
        EXPECT_EQ(seen, c.hung) << c.name;
    }
}

TEST(UnresponsiveReports, RespondingEndsTheRun) {
    const auto start = Clock::time_point{} + 1h;
    UnresponsiveReports reports(3, 15s);
    EXPECT_FALSE(reports.record(start));
    EXPECT_FALSE(reports.record(start + 5s));
    // Without this call the report at 10 s would be the third of the run; after it, three new
    // reports are needed.
    reports.responded();
    EXPECT_FALSE(reports.record(start + 10s));
    EXPECT_FALSE(reports.record(start + 15s));
    EXPECT_TRUE(reports.record(start + 20s));
}

}  // namespace
}  // namespace zeld::ui
