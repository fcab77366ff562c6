/*
 * Reads and changes this process's environment through the wide Win32 calls, converting names and
 * values between UTF-8 and UTF-16. Both readers go through environment_wide, which keeps an unset
 * variable apart from an empty one. PATH stays UTF-16 throughout, so text that is not valid
 * Unicode still reaches the folder list.
 */
#include <windows.h>

#include "platform/environment.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

constexpr wchar_t kSearchPathSeparator = L';';
constexpr wchar_t kQuote = L'"';

// The raw UTF-16 value; nothing when the variable is unset.
std::optional<std::wstring> environment_wide(const std::wstring& name) {
    std::wstring value(256, L'\0');
    while (true) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // Zero stands for an empty value as well as a failure, so the last error, cleared before
        // the call, decides.
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // A value of 300 characters returns 301 here, and the next call returns 300, which fits.
        // The loop tries again if the value has grown in between.
        value.resize(length);  // too small: `length` includes the terminating null
    }
}

}  // namespace

std::optional<std::string> environment_text(std::string_view name) {
    const auto value = environment_wide(win::to_wide(name));
    if (!value) return std::nullopt;
    return win::to_utf8_strict(*value);
}

std::vector<std::filesystem::path> search_path_folders() {
    const auto value = environment_wide(L"PATH");
    if (!value) return {};
    std::vector<std::filesystem::path> folders;
    std::wstring folder;
    bool quoted = false;
    bool separator_seen = false;
    for (const wchar_t c : *value) {
        // Quotes only switch the grouping and are dropped: "C:\a;b";C:\c gives C:\a;b and C:\c.
        if (c == kQuote) {
            quoted = !quoted;
        } else if (c == kSearchPathSeparator && !quoted) {
            folders.emplace_back(folder);
            folder.clear();
            separator_seen = true;
        } else {
            folder.push_back(c);
        }
    }
    // A trailing separator names one more (empty) folder; an empty PATH names none.
    if (!folder.empty() || separator_seen) folders.emplace_back(folder);
    return folders;
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    const std::wstring wide_name = win::to_wide(name);
    // A null value pointer removes the variable, whereas an empty string leaves it set.
    if (value) {
        ::SetEnvironmentVariableW(wide_name.c_str(), win::to_wide(*value).c_str());
    } else {
        ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    }
}

}  // namespace zeld::platform
