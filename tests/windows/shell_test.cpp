// zeld.exe itself: without a web view (no WebView2 runtime, as under Wine, or a
// build without the WebView2 SDK) the shell cannot be built and ends at once,
// abnormally, naming the cause on standard error.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/messages.h"
#include "support/temp_dir.h"

namespace zeld {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kExitWaitMs = 60'000;

struct Finished {
    DWORD status = 0;
    std::string standard_error;
};

// Runs `program` with ZEL_HOME set to `home` (the rest of the environment
// inherited) and its standard error read through a pipe until it ends.
Finished run_shell(const fs::path& program, const fs::path& home) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    EXPECT_TRUE(::SetEnvironmentVariableW(L"ZEL_HOME", home.wstring().c_str()));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + program.wstring() + L"\"";
    const BOOL started = ::CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                                          0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    ::SetEnvironmentVariableW(L"ZEL_HOME", nullptr);
    Finished finished;
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        ::CloseHandle(read_end);
        return finished;
    }
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        finished.standard_error.append(buffer, got);
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, kExitWaitMs), WAIT_OBJECT_0);
    ::GetExitCodeProcess(process.hProcess, &finished.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(read_end);
    return finished;
}

TEST(ShellExecutable, WithoutAWebViewEndsAbnormallyNamingTheCause) {
    const fs::path home = testing_support::make_temp_dir("zeld-shell-");
    const Finished finished = run_shell(ZELD_SHELL_PROGRAM, home);

    EXPECT_NE(finished.status, 0u);
    EXPECT_NE(finished.status, STILL_ACTIVE);
    // A build with the WebView2 SDK finds no runtime here; one without it has no
    // web view at all.
    const std::string cause(ZELD_WITH_WEBVIEW2 ? messages::kWebView2RuntimeMissingPrefix
                                               : messages::kNoWebView);
    EXPECT_NE(finished.standard_error.find(cause), std::string::npos) << finished.standard_error;
    if (ZELD_WITH_WEBVIEW2) {
        const std::string fatal = std::string(messages::kBuildFailedPrefix) + ": " + cause;
        EXPECT_NE(finished.standard_error.find(fatal), std::string::npos) << finished.standard_error;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace zeld
