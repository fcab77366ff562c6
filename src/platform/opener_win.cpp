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

constexpr wchar_t kExplorerProgram[] = L"explorer.exe";

bool is_folder(const std::wstring& target) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(target), error);
}

// Explorer, by its full path, with the folder as its one argument; not waited for.
std::expected<void, SystemError> open_folder(const std::wstring& folder) {
    const std::filesystem::path explorer = win::windows_folder_program(kExplorerProgram);
    std::wstring line = win::explorer_command_line(explorer, folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(explorer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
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

namespace win {

// Explorer splits its command line at commas and white space outside quotes,
// and takes no escapes: such a folder is quoted as it is (a Windows name holds
// no quote). A trailing separator is dropped (but not a drive's root, which
// needs no quotes), so that it cannot sit before the closing quote.
std::wstring explorer_command_line(const std::filesystem::path& explorer, std::wstring_view folder) {
    std::wstring argument(folder);
    while (argument.size() > 3 && (argument.ends_with(L'\\') || argument.ends_with(L'/')))
        argument.pop_back();
    if (argument.empty() || argument.find_first_of(L" \t,;=") != std::wstring::npos)
        argument = L"\"" + argument + L"\"";
    return L"\"" + explorer.native() + L"\" " + argument;
}

}  // namespace win

std::expected<void, SystemError> launch_opener(const std::string& target) {
    const std::wstring wide = win::to_wide(target);
    return is_folder(wide) ? open_folder(wide) : open_address(wide);
}

std::expected<void, SystemError> launch_folder_opener(const std::filesystem::path& folder) {
    return open_folder(folder.native());
}

}  // namespace zeld::platform
