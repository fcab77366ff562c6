#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zeld::app {

// The boot's lead over a user interface whose loading holds up the start of
// every other thread meanwhile (the dynamic loader's lock): the user interface
// waits until the boot has launched the sidecar (whose output readers and job
// are threads of their own), or needs the window, or has ended; never longer
// than its limit.
class LaunchHeadStart {
public:
    // The boot no longer needs its lead. Only the first call counts.
    void give_up();
    // Waits until the lead is given up, or `limit` has passed.
    void wait(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable given_up_;
    bool done_ = false;
};

}  // namespace zeld::app
