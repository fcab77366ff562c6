/*
 * Counts process endings within a sliding period and unresponsive reports within a run.
 */
#include "ui/page_recovery.h"

namespace zeld::ui {

PageRecovery WebProcessEndings::record(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= period_) recent_.pop_front();
    recent_.push_back(now);
    // With the defaults, endings at 0, 20 and 60 seconds still reload: the first has just expired.
    return recent_.size() >= limit_ ? PageRecovery::BackToBootPage : PageRecovery::Reload;
}

bool UnresponsiveReports::record(Clock::time_point now) {
    if (run_ > 0 && now - last_ > gap_) run_ = 0;
    last_ = now;
    if (++run_ < limit_) return false;
    run_ = 0;
    return true;
}

}  // namespace zeld::ui
