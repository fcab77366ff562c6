#pragma once

// A fatal failure's text for a user who cannot see standard error.

#include <string_view>

namespace zeld::platform {

// True where this process's standard error reaches no one (Windows: a program
// started from the desktop); false where it is always somewhere (POSIX: the
// terminal or the session's journal).
bool standard_error_reaches_no_one();

// Shows `text` in a message box with `caption` and returns once it is dismissed.
void show_fatal_notice(std::string_view caption, std::string_view text);

}  // namespace zeld::platform
