#pragma once

#include <filesystem>
#include <functional>
#include <source_location>
#include <string_view>

namespace zeld::app {

// Every fatal failure of the process, on any thread, ends here: the tray icon is
// taken off the desktop, the failure is reported (to the crash log once the hook
// is installed, then on standard error, and in a message box with a plain text
// where standard error goes nowhere) and the process ends at once, abnormally,
// without other clean-up.
[[noreturn]] void report_fatal_failure(std::string_view message, const std::source_location& where);

// Where a fatal failure is shown in a box that waits for the user (no standard
// error), `cleanup` runs first, so that nothing of zeld's keeps running behind
// the box. Set once, before any other thread starts.
void set_fatal_end_cleanup(std::function<void()> cleanup);

// Installs the crash hook for this data home, once per process: from then on every
// fatal failure (an explicit one, an uncaught exception, a crash signal) appends a
// record to logs/crash.log under the data home before the process ends. Later calls
// do nothing.
void install_crash_hook(const std::filesystem::path& data_home);

// The record written for one failure: the fixed lead-in, the place, and the
// message when there is one, each record ended by a line feed.
std::string crash_record(std::string_view place, std::string_view message);

}  // namespace zeld::app
