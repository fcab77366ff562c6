#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <filesystem>

#include "platform/opener.h"
#include "platform/process_launch_win.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

const std::string_view kSystemOpener = "explorer";

namespace {

bool is_folder(const std::wstring& target) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(target), error);
}

// explorer.exe with the folder as its one argument; not waited for.
std::expected<void, SystemError> open_folder(const std::wstring& folder) {
    std::wstring line = L"explorer.exe " + win::quote_argument(folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started)) {
        return std::unexpected(SystemError::last());
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return {};
}

// The default handler of an address (the browser), never through a shell command line.
std::expected<void, SystemError> open_address(const std::wstring& address) {
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return std::unexpected(SystemError::last());
    return {};
}

}  // namespace

std::expected<void, SystemError> launch_opener(const std::string& target) {
    const std::wstring wide = win::to_wide(target);
    return is_folder(wide) ? open_folder(wide) : open_address(wide);
}

}  // namespace zeld::platform
