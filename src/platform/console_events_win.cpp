#include <windows.h>

#include <system_error>
#include <thread>

#include "platform/console_events.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {
namespace {

// The auto-reset event that wakes the waiter; set from the console handler.
HANDLE g_wake_event = nullptr;

// Runs on a thread of the system's for every console control event (Ctrl+C,
// Ctrl+Break, closing the console, log-off, shutdown): it only wakes the waiter
// and reports the event as handled.
BOOL WINAPI on_console_event(DWORD) {
    ::SetEvent(g_wake_event);
    return TRUE;
}

[[noreturn]] void wait_for_console_events(HANDLE wake, const std::function<void()>& on_event) {
    for (;;) {
        if (::WaitForSingleObject(wake, INFINITE) == WAIT_OBJECT_0) on_event();
    }
}

}  // namespace

// Console control events reach a handler on a thread of their own: there is
// nothing to block.
void block_console_events() {}

std::expected<void, SystemError> start_console_event_waiter(std::function<void()> on_event) {
    const HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr) return std::unexpected(SystemError::last());
    g_wake_event = wake;  // lives for the rest of the process
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) return std::unexpected(SystemError::last());
    try {
        std::thread([wake, on_event = std::move(on_event)] {
            wait_for_console_events(wake, on_event);
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(SystemError::from_error_code(error.code()));
    }
    return {};
}

}  // namespace zeld::platform
