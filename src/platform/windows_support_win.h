#pragma once

// Helpers shared by the Win32 platform services: UTF-8 <-> UTF-16 conversion at
// the system boundary, and handle conversions. Only *_win.cpp files include it.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/open_file.h"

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

// A function of a system DLL, the DLL loaded from the system folder only (never
// from the program's or the current folder); null when either is missing. Used
// for DLLs that are not known DLLs, which an import would look for beside the
// program first.
template <typename Function>
Function system_function(const wchar_t* dll, const char* name) {
    const HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// A program of the system folder (System32) and of the Windows folder by full
// path, so that no program of the same name beside ours or in the current folder
// runs instead. The shared Windows folder, not a user's private one on a
// terminal server.
std::filesystem::path system_folder_program(const wchar_t* name);
std::filesystem::path windows_folder_program(const wchar_t* name);

inline HANDLE as_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline NativeHandle as_native(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// An owned handle; INVALID_HANDLE_VALUE and null both count as none.
inline OpenFile owned(HANDLE handle) { return OpenFile(as_native(handle)); }

}  // namespace zeld::platform::win
