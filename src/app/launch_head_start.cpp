/*
 * A one-way latch: done_ turns true once, under the mutex, and stays so.
 */
#include "app/launch_head_start.h"

namespace zeld::app {

void LaunchHeadStart::give_up() {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
    }
    given_up_.notify_all();
}

void LaunchHeadStart::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate lets a wait that begins after give_up() return at once.
    given_up_.wait_for(lock, limit, [this] { return done_; });
}

}  // namespace zeld::app
