#include "platform/windows_support_win.h"

#include <windows.h>

namespace zeld::platform::win {

namespace {

// The folder a system call fills in, grown until it fits; empty when the call fails.
template <typename Query>
std::filesystem::path queried_folder(Query query) {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = query(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) return {};
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);  // too small: `length` counts the terminating null
    }
}

// A program in `folder`; without the folder, a name that cannot run, never one
// looked up on the search path.
std::filesystem::path program_in(const std::filesystem::path& folder, const wchar_t* name) {
    if (folder.empty()) return {};
    return folder / name;
}

}  // namespace

std::filesystem::path system_folder_program(const wchar_t* name) {
    return program_in(queried_folder(::GetSystemDirectoryW), name);
}

std::filesystem::path windows_folder_program(const wchar_t* name) {
    return program_in(queried_folder(::GetSystemWindowsDirectoryW), name);
}

}  // namespace zeld::platform::win
