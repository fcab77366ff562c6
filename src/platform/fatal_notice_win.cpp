#include <windows.h>

#include "platform/fatal_notice.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {
namespace {

// Standard error names an open file, pipe or console. A program started from the
// desktop has none; a handle it inherited may be closed or invalid.
bool standard_error_usable() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return false;
    ::SetLastError(NO_ERROR);
    return ::GetFileType(error) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

}  // namespace

bool standard_error_reaches_no_one() { return !standard_error_usable(); }

void show_fatal_notice(std::string_view caption, std::string_view text) {
    ::MessageBoxW(nullptr, win::to_wide(text).c_str(), win::to_wide(caption).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace zeld::platform
