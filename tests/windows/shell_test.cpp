// zeld.exe itself: without a web view (no WebView2 runtime, as under Wine, or a
// build without the WebView2 SDK) the shell cannot be built and ends at once,
// abnormally, naming the cause on standard error.

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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

// The names of the DLLs `program` imports, read from its import directory.
std::vector<std::string> imported_dlls(const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = [&](std::size_t offset, std::size_t size) -> const char* {
        return offset + size <= image.size() ? image.data() + offset : nullptr;
    };
    std::vector<std::string> names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (!dos) return names;
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS64)));
    if (!nt) return names;
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    // A virtual address of the loaded image as an offset in the file.
    const auto file_offset = [&](DWORD address) -> std::size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& section = sections[i];
            if (address >= section.VirtualAddress && address < section.VirtualAddress + section.SizeOfRawData)
                return address - section.VirtualAddress + section.PointerToRawData;
        }
        return image.size();
    };
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (std::size_t offset = file_offset(imports.VirtualAddress);;
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* entry =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (!entry || entry->Name == 0) break;
        const char* name = at(file_offset(entry->Name), 1);
        if (!name) break;
        std::string lower(name, ::strnlen(name, image.size() - file_offset(entry->Name)));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(lower);
    }
    return names;
}

// A DLL that is not a known DLL is looked for in the program's folder first:
// zeld.exe imports known DLLs only (a bcrypt.dll beside an unpacked zeld.exe
// would otherwise run inside it). The others are loaded from the system folder.
TEST(ShellExecutable, ImportsOnlyKnownDlls) {
    const std::set<std::string> known = {
        "advapi32.dll", "combase.dll", "comdlg32.dll", "gdi32.dll",  "imm32.dll",   "kernel32.dll",
        "msvcrt.dll",   "ole32.dll",   "oleaut32.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
        "shcore.dll",   "shell32.dll", "shlwapi.dll",  "user32.dll", "ws2_32.dll"};
    const auto imports = imported_dlls(ZELD_SHELL_PROGRAM);
    ASSERT_FALSE(imports.empty());
    for (const auto& name : imports) EXPECT_TRUE(known.contains(name)) << name << " is not a known DLL";
}

}  // namespace
}  // namespace zeld
