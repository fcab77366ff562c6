#pragma once

// Helpers shared by the Win32 platform services: UTF-8 <-> UTF-16 conversion at
// the system boundary, and handle conversions. Only *_win.cpp files include it.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

namespace zeld::platform::win {

// UTF-8 text as UTF-16 for the W functions; invalid bytes become U+FFFD.
inline std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// UTF-16 from the system as UTF-8; nothing when it is not valid Unicode (an
// unpaired surrogate).
inline std::optional<std::string> to_utf8_strict(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                             static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                          text.data(), length, nullptr, nullptr);
    return text;
}

// UTF-16 from the system as UTF-8, an unpaired surrogate becoming U+FFFD.
inline std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                             0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                          nullptr, nullptr);
    return text;
}

inline HANDLE as_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline NativeHandle as_native(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// An owned handle; INVALID_HANDLE_VALUE and null both count as none.
inline OpenFile owned(HANDLE handle) { return OpenFile(as_native(handle)); }

}  // namespace zeld::platform::win
