// Console control events on Windows: Ctrl+C and Ctrl+Break, closing, log-off and shutdown.

#include "platform/console_events_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/console_events.h"

namespace zeld::platform {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleEvents, EachControlEventRunsTheHandlerOnce) {
    std::atomic<int> events{0};
    ASSERT_TRUE(start_console_event_waiter([&] { ++events; }).has_value());
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        ::AllocConsole();
        // Wine without a terminal has no console whose events could be raised.
        if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) GTEST_SKIP() << "no console control events here";
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (events.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(events.load(), 1);
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
    while (events.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(events.load(), 2);
}

// Windows ends the process when the handler of a closing console, a log-off or
// a shutdown returns: that handler waits for the shutdown it started, while
// Ctrl+C only wakes the waiter.
TEST(ConsoleEvents, ClosingLogOffAndShutdownWaitForTheShutdownToFinish) {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int finished = 0;
    ASSERT_TRUE(start_console_event_waiter([&] {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return open; });
                    open = false;
                    ++finished;
                    changed.notify_all();
                }).has_value());
    const auto open_gate = [&] {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    };
    const auto finished_runs = [&] {
        std::lock_guard lock(mutex);
        return finished;
    };

    const auto wait_for_runs = [&](int runs) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return finished >= runs; });
    };

    EXPECT_TRUE(handle_console_event(CTRL_C_EVENT));  // returns with the shutdown still running
    EXPECT_EQ(finished_runs(), 0);
    open_gate();
    ASSERT_TRUE(wait_for_runs(1));
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(event);
        const int before = finished_runs();
        auto handled = std::async(std::launch::async, [event] { return handle_console_event(event); });
        EXPECT_EQ(handled.wait_for(300ms), std::future_status::timeout)
            << "returned before the shutdown ended";
        open_gate();
        ASSERT_EQ(handled.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(handled.get());
        EXPECT_GT(finished_runs(), before);
    }
}

}  // namespace
}  // namespace zeld::platform
