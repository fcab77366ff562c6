// zeld.exe itself: without a web view (no WebView2 runtime, as under Wine, or a
// build without the WebView2 SDK) the shell cannot be built and ends at once,
// abnormally, naming the cause on standard error, or in a message box with a
// plain text where it has no standard error, as when started from the desktop.

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "bootpage/app_config.h"
#include "core/messages.h"
#include "platform/windows_support_win.h"
#include "support/program_run_win.h"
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

// The top-level windows of process `id`.
std::vector<HWND> top_level_windows_of(DWORD id) {
    struct Search {
        DWORD id;
        std::vector<HWND> found;
    } search{id, {}};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s.id) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool is_message_box(HWND window) {
    wchar_t class_name[16]{};
    ::GetClassNameW(window, class_name, 16);
    return std::wstring(class_name) == L"#32770";  // the dialog class
}

// The message boxes of process `id`.
std::vector<HWND> message_boxes_of(DWORD id) {
    std::vector<HWND> boxes;
    for (const HWND window : top_level_windows_of(id))
        if (is_message_box(window)) boxes.push_back(window);
    return boxes;
}

// The visible top-level windows of process `id` other than its message boxes.
std::vector<HWND> other_visible_windows_of(DWORD id) {
    std::vector<HWND> others;
    for (const HWND window : top_level_windows_of(id))
        if (!is_message_box(window) && ::IsWindowVisible(window)) others.push_back(window);
    return others;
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

// The node.exe processes whose parent is process `id`.
std::vector<DWORD> node_children_of(DWORD id) {
    std::vector<DWORD> found;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == id && _wcsicmp(entry.szExeFile, L"node.exe") == 0)
            found.push_back(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return found;
}

// Started from the desktop (no standard error), a shell whose web view cannot be
// made tells the user in a box, in plain words: the product, what is wrong and
// what to do, no source place or error code. Behind the box nothing of zeld's
// is left: no empty window, no sidecar, no pid file.
TEST_F(ShellExecutable, WithoutStandardErrorShowsAPlainTextInAMessageBoxWithNothingLeftBehindIt) {
    ScopedVariable data_home(L"ZEL_HOME", home.wstring());
    // A sidecar the boot can start while the web view is still on its way.
    ScopedVariable node(L"ZEL_NODE_PATH", fs::path(ZELD_NODE_EXECUTABLE).wstring());
    ScopedVariable entry(L"ZEL_WEB_BIN", (fs::path(ZELD_FIXTURES_DIR) / "contract-sidecar.js").wstring());
    std::ofstream(home / "contract-sidecar.json") << R"({"record": "sidecar-started.json"})";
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
    const std::string product(bootpage::app_config().identity.product_name);
    EXPECT_EQ(narrow(window_text(boxes.front())), product);
    const std::string text = narrow(window_text(::GetDlgItem(boxes.front(), kMessageBoxTextId)));
    if (ZELD_WITH_WEBVIEW2) {
        EXPECT_EQ(text, narrow(platform::win::to_wide(
                            messages::fatal_notice(product, messages::kWebView2RuntimeMissingPrefix, ""))));
        EXPECT_NE(text.find(messages::kWebView2RuntimeDownloadUrl), std::string::npos) << text;
    }
    EXPECT_TRUE(text.starts_with(product)) << text;
    for (const char* never : {".cpp", "HRESULT", "fatal failure at"})
        EXPECT_EQ(text.find(never), std::string::npos) << never << " in " << text;

    EXPECT_TRUE(testing_support::eventually(
        [&] {
            return node_children_of(process->dwProcessId).empty() && !fs::exists(home / "sidecar.pid") &&
                   other_visible_windows_of(process->dwProcessId).empty();
        },
        std::chrono::seconds(10)))
        << node_children_of(process->dwProcessId).size() << " sidecar(s), "
        << other_visible_windows_of(process->dwProcessId).size() << " visible window(s) behind the box, "
        << (fs::exists(home / "sidecar.pid") ? "a pid file" : "no pid file");
    EXPECT_EQ(::WaitForSingleObject(process->hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the process waits for the user";

    ::PostMessageW(boxes.front(), WM_COMMAND, IDOK, 0);
    const DWORD status = testing_support::wait_for_exit(process->hProcess);
    EXPECT_NE(status, 0u);
    EXPECT_NE(status, STILL_ACTIVE);
    ::CloseHandle(process->hThread);
    ::CloseHandle(process->hProcess);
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
TEST(ShellImports, OnlyKnownDlls) {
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
