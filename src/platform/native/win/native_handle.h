#pragma once

// How an open operating-system object (file, pipe, process, event) is named on
// Windows: a HANDLE, held as an integer so that this header needs no Windows
// header. Both the null handle and INVALID_HANDLE_VALUE name nothing.

#include <cstdint>

namespace zeld::platform {

using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoNativeHandle = -1;

constexpr bool is_native_handle(NativeHandle handle) { return handle != 0 && handle != -1; }

}  // namespace zeld::platform
