#pragma once

// How an open operating-system object (file, pipe, process, event) is named on
// POSIX systems: a file descriptor.

namespace zeld::platform {

using NativeHandle = int;
inline constexpr NativeHandle kNoNativeHandle = -1;

constexpr bool is_native_handle(NativeHandle handle) { return handle >= 0; }

}  // namespace zeld::platform
