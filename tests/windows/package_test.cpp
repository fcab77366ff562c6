// The Windows packages as a user meets them: the installer (silent, per user) and
// the zip. Under Wine, in the test run's private prefix: no WebView2 runtime is
// there, so zeld.exe ends at start naming that cause, as it does anywhere without
// the runtime.

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>
// After windows.h.
#include <propidl.h>
#include <propsys.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bootpage/app_config.h"
#include "core/messages.h"
#include "paths/paths.h"
#include "platform/single_instance.h"
#include "platform/windows_support_win.h"
#include "program_run.h"
#include "sidecar/discovery.h"
#include "support/temp_dir.h"

namespace zeld {
namespace {

namespace fs = std::filesystem;
using testing_support::Finished;
using testing_support::run_program;
using testing_support::ScopedVariable;

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zeld";
constexpr DWORD kUninstallWaitMs = 120'000;

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)));
    const fs::path folder = path ? fs::path(path) : fs::path();
    ::CoTaskMemFree(path);
    return folder;
}

fs::path install_folder() { return known_folder(FOLDERID_LocalAppData) / "Programs" / "zeld"; }
fs::path start_menu_shortcut() { return known_folder(FOLDERID_Programs) / "zeld.lnk"; }
fs::path web_view_profile_folder() {
    return known_folder(FOLDERID_LocalAppData) / std::string(bootpage::app_config().identity.identifier);
}

// The files the tree ships, relative to its folder.
std::vector<fs::path> shipped_files() {
    std::vector<fs::path> files{"zeld.exe", "bin/node.exe", "bin/node-LICENSE.txt", "app/lib/bin.js"};
    if (ZELD_WITH_WEBVIEW2) files.emplace_back("WebView2Loader.dll");
    return files;
}

std::optional<std::wstring> registry_text(const wchar_t* name) {
    wchar_t value[1024]{};
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<DWORD> registry_number(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool uninstall_key_exists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

struct Shortcut {
    fs::path target;
    fs::path icon;
    // Its AppUserModelID, or why it could not be read (E_NOTIMPL: Wine's
    // shortcuts keep no properties).
    std::expected<std::wstring, HRESULT> app_user_model_id;
};

// PKEY_AppUserModel_ID.
constexpr PROPERTYKEY kAppUserModelId{
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

std::expected<std::wstring, HRESULT> app_user_model_id_of(IShellLinkW* shell_link) {
    IPropertyStore* store = nullptr;
    HRESULT result = shell_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
    if (FAILED(result)) return std::unexpected(result);
    PROPVARIANT value;
    ::PropVariantInit(&value);
    result = store->GetValue(kAppUserModelId, &value);
    std::expected<std::wstring, HRESULT> id = std::unexpected(FAILED(result) ? result : E_UNEXPECTED);
    if (SUCCEEDED(result) && value.vt == VT_LPWSTR && value.pwszVal) id = std::wstring(value.pwszVal);
    ::PropVariantClear(&value);
    store->Release();
    return id;
}

std::optional<Shortcut> read_shortcut(const fs::path& link) {
    IShellLinkW* shell_link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&shell_link))))
        return std::nullopt;
    std::optional<Shortcut> read;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t target[MAX_PATH]{};
        wchar_t icon[MAX_PATH]{};
        int icon_index = 0;
        if (SUCCEEDED(file->Load(link.wstring().c_str(), STGM_READ)) &&
            SUCCEEDED(shell_link->GetPath(target, MAX_PATH, nullptr, 0)) &&
            SUCCEEDED(shell_link->GetIconLocation(icon, MAX_PATH, &icon_index)))
            read = Shortcut{target, icon, app_user_model_id_of(shell_link)};
        file->Release();
    }
    shell_link->Release();
    return read;
}

// Runs `program` and waits until it and every process it started have ended
// (the uninstaller runs on from a copy of itself): all of them in one job.
DWORD run_with_descendants(const fs::path& program, const std::vector<std::wstring>& arguments) {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    const HANDLE port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, port};
    EXPECT_TRUE(::SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                          sizeof(association)));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::wstring command = testing_support::command_line(program, arguments);
    DWORD status = STILL_ACTIVE;
    if (::CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                         nullptr, nullptr, &startup, &process)) {
        EXPECT_TRUE(::AssignProcessToJobObject(job, process.hProcess));
        ::ResumeThread(process.hThread);
        status = testing_support::wait_for_exit(process.hProcess);
        for (;;) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED detail = nullptr;
            if (!::GetQueuedCompletionStatus(port, &message, &key, &detail, kUninstallWaitMs)) {
                ADD_FAILURE() << "the uninstaller's processes did not end";
                break;
            }
            if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    }
    ::CloseHandle(port);
    ::CloseHandle(job);
    return status;
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string cause_without_web_view() {
    return std::string(ZELD_WITH_WEBVIEW2 ? messages::kWebView2RuntimeMissingPrefix : messages::kNoWebView);
}

// zeld.exe of a shipped tree, with its own data home: it ends at start without a
// web view runtime, as anywhere without one. Its boot, which runs meanwhile,
// never fails for want of Node.js: the tree's bin\node.exe is found.
void expect_zeld_ends_without_runtime(const fs::path& program) {
    const fs::path home = testing_support::make_temp_dir("zeld-package-home-");
    ScopedVariable data_home(L"ZEL_HOME", home.wstring());
    const Finished finished = run_program(program);
    EXPECT_NE(finished.status, 0u);
    EXPECT_NE(finished.status, STILL_ACTIVE);
    EXPECT_NE(finished.output.find(cause_without_web_view()), std::string::npos) << finished.output;
    EXPECT_EQ(finished.output.find(messages::kNodeRuntimeNotFound), std::string::npos) << finished.output;
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

// First: a test below claims the single-instance guard, which zeld.exe then
// hands over to.
TEST(ZipTree, ShipsNodeWhichZeldsRuntimeDiscoveryFinds) {
    const fs::path tree = ZELD_ZIP_TREE;
    for (const auto& file : shipped_files()) EXPECT_TRUE(fs::is_regular_file(tree / file)) << file;

    const Finished version = run_program(tree / "bin" / "node.exe", {L"--version"});
    EXPECT_EQ(version.status, 0u);
    EXPECT_EQ(version.output, "v" ZELD_WINDOWS_NODE_VERSION "\r\n");

    // The discovery zeld.exe runs at boot, for zeld.exe in the unpacked tree.
    ASSERT_EQ(::GetEnvironmentVariableW(L"ZEL_NODE_PATH", nullptr, 0), 0u);
    const auto runtime = sidecar::find_node_runtime(paths::resource_roots(tree / "zeld.exe"));
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(fs::equivalent(*runtime, tree / "bin" / "node.exe")) << *runtime;

    expect_zeld_ends_without_runtime(tree / "zeld.exe");
}

class ComApartment : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { ::CoUninitialize(); }
};

using Installer = ComApartment;

TEST_F(Installer, InstallsPerUserRunsAndUninstallsOnlyWhatItInstalled) {
    const fs::path folder = install_folder();
    ASSERT_FALSE(fs::exists(folder)) << "installed before the test";

    // 1. Silent install: files, shortcut, uninstall entry.
    const Finished installed = run_program(ZELD_INSTALLER, {L"/S"});
    ASSERT_EQ(installed.status, 0u) << installed.output;
    for (const auto& file : shipped_files()) EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
    EXPECT_TRUE(fs::is_regular_file(folder / "Uninstall.exe"));

    const auto shortcut = read_shortcut(start_menu_shortcut());
    ASSERT_TRUE(shortcut) << "no Start-menu shortcut at " << start_menu_shortcut();
    EXPECT_TRUE(fs::equivalent(shortcut->target, folder / "zeld.exe")) << shortcut->target;
    EXPECT_TRUE(fs::equivalent(shortcut->icon, folder / "zeld.exe")) << shortcut->icon;
    // The identifier, which zeld.exe takes as its process's AppUserModelID. Wine
    // keeps no shortcut properties (GetValue is not implemented there): only on
    // Windows is it read back.
    if (shortcut->app_user_model_id || shortcut->app_user_model_id.error() != E_NOTIMPL) {
        ASSERT_TRUE(shortcut->app_user_model_id) << std::hex << shortcut->app_user_model_id.error();
        EXPECT_EQ(*shortcut->app_user_model_id,
                  platform::win::to_wide(bootpage::app_config().identity.identifier));
    } else {
        std::printf("note: this system keeps no shortcut properties: AppUserModelID not read back\n");
    }

    EXPECT_EQ(registry_text(L"DisplayName"), L"zeld");
    EXPECT_EQ(registry_text(L"DisplayVersion"), L"0.1.0");
    EXPECT_EQ(registry_text(L"DisplayIcon"), (folder / "zeld.exe").wstring() + L",0");
    const auto location = registry_text(L"InstallLocation");
    ASSERT_TRUE(location);
    EXPECT_TRUE(fs::equivalent(*location, folder));
    EXPECT_EQ(registry_text(L"UninstallString"), L"\"" + (folder / "Uninstall.exe").wstring() + L"\"");
    // In KiB: at least node.exe's size.
    const auto size = registry_number(L"EstimatedSize");
    ASSERT_TRUE(size);
    EXPECT_GE(*size, fs::file_size(folder / "bin" / "node.exe") / 1024);

    // 2. zeld.exe from the install folder, as the shortcut starts it.
    expect_zeld_ends_without_runtime(folder / "zeld.exe");

    // 3. Silent uninstall: the data home, the web view's profile and a file the
    // user put in the install folder stay; nothing else of the install does.
    const fs::path data_home_marker =
        paths::data_home_dir(bootpage::app_config().identity.data_home) / "package-test-keep.txt";
    const fs::path profile_marker = web_view_profile_folder() / "package-test-keep.txt";
    const fs::path user_file = folder / "notes.txt";
    for (const auto& file : {data_home_marker, profile_marker, user_file}) write_text(file, "kept");

    EXPECT_EQ(run_with_descendants(folder / "Uninstall.exe", {L"/S"}), 0u);
    for (const auto& file : {data_home_marker, profile_marker, user_file})
        EXPECT_EQ(read_text(file), "kept") << file;
    std::vector<fs::path> left;
    for (const auto& item : fs::recursive_directory_iterator(folder)) left.push_back(item.path());
    EXPECT_EQ(left, std::vector<fs::path>{user_file});
    EXPECT_FALSE(fs::exists(start_menu_shortcut()));
    EXPECT_FALSE(uninstall_key_exists());

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove(data_home_marker, ignored);
    fs::remove(profile_marker, ignored);
}

// Last in this program: the guard it claims lasts until the program ends, and a
// zeld.exe started after it would hand over to this program.
TEST_F(Installer, RefusesToInstallWhileZeldRuns) {
    const auto role =
        platform::claim_single_instance(std::string(bootpage::app_config().identity.identifier), [] {});
    ASSERT_TRUE(role) << role.error().text();
    ASSERT_EQ(*role, platform::InstanceRole::Primary);

    const Finished refused = run_program(ZELD_INSTALLER, {L"/S"});
    EXPECT_NE(refused.status, 0u);
    EXPECT_FALSE(fs::exists(install_folder()));
    EXPECT_FALSE(uninstall_key_exists());
}

}  // namespace
}  // namespace zeld
