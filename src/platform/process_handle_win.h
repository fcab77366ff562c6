#pragma once

// What the Windows process services share about a process handle: the access a
// process is opened with to be watched and ended, and its creation time.

#include <windows.h>

#include <cstdint>
#include <optional>

namespace zeld::platform::win {

inline constexpr DWORD kProcessAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE;

// The creation time of the process `process` as a 64-bit file time.
inline std::optional<std::uint64_t> creation_time_of(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace zeld::platform::win
