#pragma once

#include <expected>
#include <functional>

#include "platform/system_error.h"

namespace zeld::platform {

// Console shutdown events: an interrupt from the terminal, a termination request,
// or the terminal going away (SIGINT, SIGTERM and SIGHUP on POSIX).
//
// Blocks those events in the calling thread. Call it first thing in main, before
// any other thread exists: threads inherit the block, so the events then reach
// only the waiter below, never some arbitrary thread.
void block_console_events();

// Starts the one waiter thread; it runs `on_event` once per console event, for
// the rest of the process's life. The events' handlers only wake the waiter,
// except on Windows for a closing console, a log-off and a shutdown: the process
// ends there when the handler returns, so it waits (bounded) for that run.
// Fails when the handlers or the thread cannot be set up; the events then get the
// system's default handling again, unblocked in the calling thread (the main
// thread, which lives as long as the process).
std::expected<void, SystemError> start_console_event_waiter(std::function<void()> on_event);

}  // namespace zeld::platform
