#pragma once

// What the window does when its web view's content process ends on its own
// (a crash, the memory limit, a kill): the page goes blank and stays so unless
// the window loads it again. A page that keeps ending its process is not loaded
// over and over: the window goes back to the boot page with a plain message.

#include <chrono>
#include <cstddef>
#include <deque>

namespace zeld::ui {

enum class PageRecovery {
    Reload,          // load the address the window showed again
    BackToBootPage,  // show the boot page with kWebProcessEndedRepeatedly
};

class WebProcessEndings {
public:
    using Clock = std::chrono::steady_clock;

    // The defaults: the third ending within a minute.
    static constexpr std::size_t kDefaultLimit = 3;
    static constexpr Clock::duration kDefaultPeriod = std::chrono::minutes(1);

    explicit WebProcessEndings(std::size_t limit = kDefaultLimit, Clock::duration period = kDefaultPeriod)
        : limit_(limit), period_(period) {}

    // Records an ending at `now` and says what the window does about it: it goes
    // back to the boot page from the `limit`-th ending within `period` on, and
    // reloads otherwise.
    PageRecovery record(Clock::time_point now);

private:
    std::size_t limit_;
    Clock::duration period_;
    std::deque<Clock::time_point> recent_;
};

// The reports that the page's web process does not respond, which come every
// few seconds while it does not (the WebView2 runtime raises them so; the GTK
// window repeats WebKit's one notice at kReportInterval). The page counts as
// hung at the `limit`-th report of one run (reports at most `gap` apart): the
// window then handles it as an ending of its process (WebProcessEndings).
class UnresponsiveReports {
public:
    using Clock = WebProcessEndings::Clock;

    static constexpr std::size_t kDefaultLimit = 3;
    static constexpr Clock::duration kDefaultGap = std::chrono::seconds(15);
    static constexpr Clock::duration kReportInterval = std::chrono::seconds(5);

    explicit UnresponsiveReports(std::size_t limit = kDefaultLimit, Clock::duration gap = kDefaultGap)
        : limit_(limit), gap_(gap) {}

    // Records a report at `now`; true when the page counts as hung (the run
    // then starts again).
    bool record(Clock::time_point now);
    // The page responds again (a document loaded): the run ends.
    void responded() { run_ = 0; }

private:
    std::size_t limit_;
    Clock::duration gap_;
    std::size_t run_ = 0;
    Clock::time_point last_{};
};

}  // namespace zeld::ui
