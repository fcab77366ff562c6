#pragma once

// Process creation on Windows, shared by the launch, job and opener services and seen
// by the Windows tests: the command line and environment block a child gets, and
// the start of a suspended child.

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process_launch.h"

namespace zeld::platform::win {

// One argument quoted by the rules the C runtime and CommandLineToArgvW use to
// split a command line: quotes only when needed (empty, white space or a quote);
// backslashes are doubled only before a quote, and a quote is escaped.
std::wstring quote_argument(std::wstring_view argument);

// The program (always quoted) followed by the quoted arguments, each after one space.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The command line that opens `folder` in `explorer`: the program quoted, then
// the folder, quoted where Explorer would split it (white space, a comma).
std::wstring explorer_command_line(const std::filesystem::path& explorer, std::wstring_view folder);

// A Unicode environment block: "name=value" strings, each ended by a null, and a
// final null. Names are compared without regard to case, as Windows does: the
// block is sorted by them, and of names that differ only in case the first given
// is kept, spelled as given. Entries whose name is empty or holds "=" are left out.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& environment);

struct SuspendedChild {
    ProcessId id = 0;
    OpenFile process;
    OpenFile thread;  // the main thread, not yet running
};

// Starts `launch_spec` suspended, without a console window, with the given
// output handles as its standard output and error. Only those handles (and
// standard input) are inherited by it. With a `job`, the child is created inside
// that Job Object (Windows 10 and later): there is no moment at which it exists
// outside it. Fails when the system cannot do that.
std::expected<SuspendedChild, SystemError> create_suspended(const ProcessSpec& launch_spec,
                                                            NativeHandle stdout_handle,
                                                            NativeHandle stderr_handle,
                                                            std::optional<NativeHandle> job = std::nullopt);

// Lets a suspended child run; returns it as a Process.
Process resume(SuspendedChild child);

}  // namespace zeld::platform::win
