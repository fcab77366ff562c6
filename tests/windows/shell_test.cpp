// zeld.exe itself: without a web view (no WebView2 runtime, as under Wine, or a
// build without the WebView2 SDK) the shell cannot be built and ends at once,
// abnormally, naming the cause on standard error, or in a message box where it
// has no standard error, as when started from the desktop.

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bootpage/app_config.h"
#include "core/messages.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace zeld {
namespace {

namespace fs = std::filesystem;
using testing_support::Finished;
using testing_support::ScopedVariable;

// The text control of a message box.
constexpr int kMessageBoxTextId = 0xFFFF;

std::string cause_without_web_view() {
    return std::string(ZELD_WITH_WEBVIEW2 ? messages::kWebView2RuntimeMissingPrefix : messages::kNoWebView);
}

std::string narrow(const std::wstring& wide) {
    std::string text;
    for (const wchar_t c : wide) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return text;
}

fs::path web_view_profile_folder() {
    PWSTR local = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    const fs::path folder = fs::path(local) / std::string(bootpage::app_config().identity.identifier);
    ::CoTaskMemFree(local);
    return folder;
}

// The message boxes (dialog class) of process `id`.
std::vector<HWND> message_boxes_of(DWORD id) {
    struct Search {
        DWORD id;
        std::vector<HWND> found;
    } search{id, {}};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t class_name[16]{};
            ::GetClassNameW(window, class_name, 16);
            if (owner == s.id && std::wstring(class_name) == L"#32770") s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring window_text(HWND window) {
    wchar_t text[1024]{};
    ::GetWindowTextW(window, text, 1024);
    return text;
}

class ShellExecutable : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    const fs::path home = testing_support::make_temp_dir("zeld-shell-");
};

TEST_F(ShellExecutable, WithoutAWebViewEndsAbnormallyNamingTheCauseAndLeavesTheDataHomeAlone) {
    ScopedVariable data_home(L"ZEL_HOME", home.wstring());
    const Finished finished = testing_support::run_program(ZELD_SHELL_PROGRAM);

    EXPECT_NE(finished.status, 0u);
    EXPECT_NE(finished.status, STILL_ACTIVE);
    // A build with the WebView2 SDK finds no runtime here; one without it has no
    // web view at all.
    const std::string cause = cause_without_web_view();
    EXPECT_NE(finished.output.find(cause), std::string::npos) << finished.output;
    if (ZELD_WITH_WEBVIEW2) {
        const std::string fatal = std::string(messages::kBuildFailedPrefix) + ": " + cause;
        EXPECT_NE(finished.output.find(fatal), std::string::npos) << finished.output;
    }
    // The web view's profile lives outside the data home, which the boot alone
    // prepares: here it never got to.
    EXPECT_TRUE(fs::is_empty(home)) << "something was made in the data home";
    EXPECT_TRUE(fs::is_directory(web_view_profile_folder()));
}

TEST_F(ShellExecutable, WithoutStandardErrorShowsTheFatalTextInAMessageBox) {
    ScopedVariable data_home(L"ZEL_HOME", home.wstring());
    const auto process = testing_support::start_without_standard_handles(ZELD_SHELL_PROGRAM);
    ASSERT_TRUE(process);

    std::vector<HWND> boxes;
    const bool shown = testing_support::eventually(
        [&] {
            // Shown once its text is in place.
            boxes = message_boxes_of(process->dwProcessId);
            if (boxes.size() == 1 && ::IsWindowVisible(boxes.front())) return true;
            return ::WaitForSingleObject(process->hProcess, 0) == WAIT_OBJECT_0;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(shown);
    ASSERT_EQ(boxes.size(), 1u) << "no message box before the end";
    EXPECT_EQ(narrow(window_text(boxes.front())), bootpage::app_config().identity.product_name);
    const std::string text = narrow(window_text(::GetDlgItem(boxes.front(), kMessageBoxTextId)));
    EXPECT_NE(text.find(cause_without_web_view()), std::string::npos) << text;
    EXPECT_EQ(::WaitForSingleObject(process->hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the process waits for the user";

    ::PostMessageW(boxes.front(), WM_COMMAND, IDOK, 0);
    const DWORD status = testing_support::wait_for_exit(process->hProcess);
    EXPECT_NE(status, 0u);
    EXPECT_NE(status, STILL_ACTIVE);
    ::CloseHandle(process->hThread);
    ::CloseHandle(process->hProcess);
}

}  // namespace
}  // namespace zeld
