#pragma once

// The loop of the user-interface thread: a Win32 message loop on the thread
// that runs it, and a message-only window there that takes the work other
// threads post (also while a menu or a window move runs a modal loop of its
// own). Work runs only from the loop, never on the thread that posts it; what is
// still queued when the loop ends is dropped unrun.

#include <windows.h>

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace zeld::ui::win32 {

class UiThread {
public:
    // The dispatcher window's class is registered with `instance`.
    explicit UiThread(HINSTANCE instance) : instance_(instance) {}
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // True while some thread has the loop open.
    bool in_use() const;

    // On the thread that runs the loop: makes the dispatcher window and takes
    // work from now on; `started` runs first once the loop runs.
    std::expected<void, std::string> open(std::function<void()> started);
    // Runs the loop until quit; the loop's exit status.
    int run();
    // Once the loop has ended: takes no more work and drops what is queued.
    void stop_taking_work();
    // Last, once what the loop drove is gone: the dispatcher window goes and no
    // thread is the user-interface thread any more.
    void close();

    bool is_ui_thread() const;
    // Queues `work` and returns at once; false when the loop does not take work.
    bool post(std::move_only_function<void()> work);
    // Ends the loop; what is still queued stays unrun.
    void quit();

private:
    static LRESULT CALLBACK dispatcher_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    std::expected<HWND, std::string> create_dispatcher();
    void run_queued_work();

    HINSTANCE instance_;
    std::function<void()> started_;

    // The loop's thread and what other threads queue for it.
    mutable std::mutex mutex_;
    DWORD ui_thread_ = 0;
    bool running_ = false;
    bool wake_posted_ = false;
    HWND dispatcher_ = nullptr;
    std::deque<std::move_only_function<void()>> queue_;

    // On the user-interface thread only.
    bool quitting_ = false;
};

}  // namespace zeld::ui::win32
