/*
 * A one-way latch: the state leaves Waiting once, under the mutex, and then stays Open or Closed
 * for waiters and queued work alike.
 */
#include "app/window_gate.h"

#include <utility>

namespace zeld::app {

bool WindowGate::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::Waiting; });
    return state_ == State::Open;
}

void WindowGate::when_open(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Closed) return;
        if (state_ == State::Waiting) {
            held_.push_back(std::move(work));
            return;
        }
    }
    work();
}

void WindowGate::open() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Waiting) return;
        state_ = State::Open;
        // Taken out under the lock but run after its release, so held work may call the gate again
        // without deadlock. It runs in queue order.
        held.swap(held_);
    }
    changed_.notify_all();
    for (auto& work : held) work();
}

void WindowGate::close() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Waiting) return;
        state_ = State::Closed;
        held_.clear();
    }
    changed_.notify_all();
}

}  // namespace zeld::app
