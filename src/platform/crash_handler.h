#pragma once

// What the crash hook needs of the system: a handler for crashes the process
// cannot survive, and writes that are safe inside such a handler (no allocation,
// no locks).

#include <cstddef>
#include <filesystem>

namespace zeld::platform {

// Remembers `crash_log` for append_to_crash_log. Call before the handler can run.
void prepare_crash_log(const std::filesystem::path& crash_log);

// Appends `record` to the prepared crash log, creating its folder and missing
// parents; readable by the user only, and never into anything but a regular file.
// Does nothing before prepare_crash_log.
void append_to_crash_log(const char* record, std::size_t size);

// Writes `data` to standard error, as far as it goes.
void write_to_standard_error(const char* data, std::size_t size);

// Runs `on_crash` with the crash's name ("signal SIGSEGV", "exception
// 0xC0000005") when the process crashes (POSIX: SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, on the thread's alternate signal stack; Windows: an unhandled
// exception, and the C runtime's abort()), then lets the crash end the process
// as it would have.
void install_crash_handler(void (*on_crash)(const char* what));

// Ends the process at once, abnormally, without clean-up.
[[noreturn]] void abort_now();

}  // namespace zeld::platform
