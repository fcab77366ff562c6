#pragma once

// The console control handler that start_console_event_waiter registers, for the
// Windows tests: the system calls it on a thread of its own for each event.

#include <windows.h>

namespace zeld::platform {

// Wakes the waiter once and reports the event as handled (FALSE before the
// waiter runs). For CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT,
// after which Windows ends the process as soon as it returns, it first waits
// (at most some seconds) for the waiter's run to finish.
BOOL WINAPI handle_console_event(DWORD event);

}  // namespace zeld::platform
