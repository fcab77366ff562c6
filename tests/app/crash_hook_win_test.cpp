// Fatal failures on Windows after the crash hook is installed, in a host process
// of their own: each leaves its record in logs/crash.log, also for a data home
// given by a short relative path, and ends the process abnormally.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace zeld {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kExitWaitMs = 60'000;

using testing_support::read_file;

// Runs the crash host in `folder` with the data home `home` and `mode`; its exit status.
DWORD run_crash_host(const fs::path& folder, const std::wstring& home, const std::wstring& mode) {
    const fs::path host = ZELD_CRASH_HOST;
    std::wstring line = L"\"" + host.wstring() + L"\" \"" + home + L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(host.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          folder.c_str(), &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        return 0;
    }
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, kExitWaitMs), WAIT_OBJECT_0);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return status;
}

TEST(WindowsCrashHook, EveryFatalFailureLeavesItsRecord) {
    struct Case {
        const wchar_t* mode;
        const wchar_t* home;  // relative to the host's current folder
        std::string record;
    };
    const Case cases[] = {
        // A data home whose first folder is shorter than a drive's root ("C:\").
        {L"fatal", L"h", "the boot lost its window\n"},
        {L"fatal", L"h2\\deeper", "the boot lost its window\n"},
        {L"abort", L"home", "zeld fatal failure at signal SIGABRT\n"},
        // GCC's pure virtual call ends in std::terminate, whose hook writes it.
        {L"pure", L"home", "zeld fatal failure at an unknown place:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.mode).string() + " " + fs::path(c.home).string());
        const fs::path folder = testing_support::make_temp_dir("zeld-crash-");
        const DWORD status = run_crash_host(folder, c.home, c.mode);
        EXPECT_NE(status, 0u);
        EXPECT_NE(status, STILL_ACTIVE);
        const std::string log = read_file(folder / c.home / "logs" / "crash.log");
        EXPECT_NE(log.find(c.record), std::string::npos) << log;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace
}  // namespace zeld
