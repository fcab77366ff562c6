#pragma once

// What another process's environment holds.

#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace zeld::platform {

// The value of the environment variable `name` of the process `id`; nothing
// when it has none or its environment cannot be read (another user's process, a
// protected one, one that has ended). POSIX: the environment it was started
// with, names compared exactly; Windows: its environment block as it is now, of
// a 64-bit process only, names compared without regard to case.
std::optional<std::string> process_environment_value(ProcessId id, std::string_view name);

}  // namespace zeld::platform
