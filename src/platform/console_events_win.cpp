#include "platform/console_events_win.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/console_events.h"

namespace zeld::platform {
namespace {

// How long the handler of a closing console, a log-off or a shutdown holds the
// process open for the shutdown: Windows ends the process as soon as the handler
// returns (and on its own after some seconds anyway).
constexpr auto kShutdownWait = std::chrono::seconds(10);

// The events raised and the events whose shutdown has finished, shared by the
// handler (on a thread of the system's) and the waiter. Lives for the process.
struct ConsoleEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t raised = 0;
    std::uint64_t finished = 0;
};

std::atomic<ConsoleEvents*> g_events{nullptr};

bool ends_the_process(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Runs `on_event` once for each wake-up; events raised while it runs make one
// more run.
[[noreturn]] void wait_for_console_events(ConsoleEvents& events, const std::function<void()>& on_event) {
    for (;;) {
        std::uint64_t serving = 0;
        {
            std::unique_lock lock(events.mutex);
            events.changed.wait(lock, [&] { return events.raised > events.finished; });
            serving = events.raised;
        }
        on_event();
        {
            std::lock_guard lock(events.mutex);
            events.finished = serving;
        }
        events.changed.notify_all();
    }
}

}  // namespace

// Wakes the waiter and reports the event as handled. For Ctrl+C and Ctrl+Break
// that is all. For a closing console, a log-off and a shutdown it then waits
// (bounded) until the shutdown it started has finished, since the process ends
// when it returns.
BOOL WINAPI handle_console_event(DWORD event) {
    ConsoleEvents* events = g_events.load();
    if (!events) return FALSE;
    std::unique_lock lock(events->mutex);
    const std::uint64_t mine = ++events->raised;
    events->changed.notify_all();
    if (ends_the_process(event)) {
        events->changed.wait_for(lock, kShutdownWait, [&] { return events->finished >= mine; });
    }
    return TRUE;
}

// Console control events reach a handler on a thread of their own: there is
// nothing to block.
void block_console_events() {}

std::expected<void, SystemError> start_console_event_waiter(std::function<void()> on_event) {
    auto* events = new ConsoleEvents;  // lives for the rest of the process
    try {
        std::thread([events, on_event = std::move(on_event)] {
            wait_for_console_events(*events, on_event);
        }).detach();
    } catch (const std::system_error& error) {
        delete events;
        return std::unexpected(SystemError::from_error_code(error.code()));
    }
    g_events.store(events);
    if (!::SetConsoleCtrlHandler(handle_console_event, TRUE)) return std::unexpected(SystemError::last());
    return {};
}

}  // namespace zeld::platform
