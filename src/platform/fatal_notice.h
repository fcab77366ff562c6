#pragma once

// A fatal failure's text for a user who cannot see standard error.

#include <string_view>

namespace zeld::platform {

// Where the process has no usable standard error (Windows: a program started from
// the desktop), shows `text` in a message box with `caption` and returns once it
// is dismissed; otherwise, and where standard error is always somewhere (POSIX:
// the terminal or the session's journal), does nothing.
void show_fatal_text_without_standard_error(std::string_view caption, std::string_view text);

}  // namespace zeld::platform
