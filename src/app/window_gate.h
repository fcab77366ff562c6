#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace zeld::app {

// The main window's coming, for work from other threads that needs it: the boot
// and the single-instance guard start before the user interface does. Opened once
// the window is made; closed when it never will be (or the loop has ended).
class WindowGate {
public:
    // Waits until the gate opens (true) or closes (false).
    bool wait();
    // Runs `work` on this thread once the gate is open: at once if it is, when it
    // opens otherwise (on the opening thread); never once it is closed.
    void when_open(std::function<void()> work);
    // Runs the work held back and lets waiters through. Only the first of open and
    // close counts.
    void open();
    void close();

private:
    enum class State { Waiting, Open, Closed };
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Waiting;
    std::vector<std::function<void()>> held_;
};

}  // namespace zeld::app
