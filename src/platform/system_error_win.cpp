/*
 * Builds SystemError values from Windows codes, standard library errors or fixed text, and renders
 * them through the system's message table. Standard library errors are first brought to Windows
 * codes where possible, so that the same failure reads alike whichever way it was reported.
 */
#include <windows.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/system_error.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

// The standard library reports file-system failures with errno values; these are
// the Windows codes the same failures have when the system reports them itself.
constexpr std::pair<int, int> kErrnoToWindows[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENOSPC, ERROR_DISK_FULL},
    {EBUSY, ERROR_BUSY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
};

}  // namespace

SystemError SystemError::from_code(int code) {
    SystemError error;
    error.code_ = code;
    error.has_code_ = true;
    return error;
}

// Call this right after the failure, because a later API call may replace the thread's last error.
SystemError SystemError::last() { return from_code(static_cast<int>(::GetLastError())); }

SystemError SystemError::from_error_code(const std::error_code& error) {
    // System-category values are Windows codes already and must skip the table: 17 is
    // ERROR_NOT_SAME_DEVICE there, but EEXIST as an errno value.
    if (error.category() == std::system_category()) return from_code(error.value());
    for (const auto& [errno_value, windows_code] : kErrnoToWindows) {
        if (errno_value == error.value()) return from_code(windows_code);
    }
    // A value without a table entry keeps the library's own wording and carries no code.
    return fixed(error.message());
}

SystemError SystemError::fixed(std::string text) {
    SystemError error;
    error.fixed_text_ = std::move(text);
    return error;
}

std::string SystemError::text() const {
    if (!has_code_) return fixed_text_;
    return system_message(code_) + " (os error " + std::to_string(code_) + ")";
}

std::string system_message(int code) {
    wchar_t* buffer = nullptr;
    // No arguments are passed, so inserts such as %1 must stay as they are. The system allocates
    // the buffer, hence the pointer to a pointer below and the LocalFree.
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                                          reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Copied before the buffer is freed; a failed lookup gives an empty message.
    std::wstring wide = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    return win::to_utf8(wide);
}

}  // namespace zeld::platform
