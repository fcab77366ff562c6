#include "ui/page_recovery.h"

namespace zeld::ui {

PageRecovery WebProcessEndings::record(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= period_) recent_.pop_front();
    recent_.push_back(now);
    return recent_.size() >= limit_ ? PageRecovery::BackToBootPage : PageRecovery::Reload;
}

}  // namespace zeld::ui
