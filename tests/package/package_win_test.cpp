// The Windows packages of an application as a user meets them: the installer
// (silent and with its pages, per user), the uninstaller (its quiet uninstall
// string, and the way Settings -> Apps starts it) and the zip. Under Wine, in the
// test run's private prefix: no WebView2 runtime is there, so the program ends at
// start naming that cause, as it does anywhere without the runtime. Built once for
// zeld's own packages and once for a second application's (tests/package/second-app),
// whose names, folder, shortcut, Uninstall entry and version block are its own.

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>
// After windows.h.
#include <propidl.h>
#include <propsys.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/messages.h"
#include "paths/paths.h"
#include "platform/single_instance.h"
#include "platform/windows_support_win.h"
#include "sidecar/discovery.h"
#include "support/file_text.h"
#include "support/program_run_win.h"
#include "support/temp_dir.h"

namespace zeld {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::Finished;
using testing_support::run_program;
using testing_support::ScopedVariable;

// What an application's packages are expected to lay down, by its application file.
struct PackagedApp {
    std::wstring name;  // the program
    std::wstring
        product_name;  // the install folder, the shortcut, the Uninstall key and entry, the version blocks
    std::wstring version;
    std::string identifier;  // the single-instance guard, the web view's profile folder
    std::string data_home;
    std::vector<fs::path> web_app_files;  // under app/
};

const PackagedApp kZeld{L"zeld", L"zeld", L"0.1.0", "com.pellumb.zeld", ".zel", {"lib/bin.js"}};
const PackagedApp kSecondApp{
    L"sundial",
    L"Sundial Notes",
    L"1.2.0",
    "org.example.sundial",
    ".sundial",
    // What the web app's "files" and build.webAppIgnore let ship (its
    // npm dependencies are installed by the Linux package tests only).
    {"lib/bin.js", "package.json", "views/index.html", "public/styles.css", "public/page.js"}};
const PackagedApp& kApp = ZELD_PACKAGE_SECOND_APP ? kSecondApp : kZeld;

const std::wstring kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kApp.product_name;
constexpr DWORD kUninstallWaitMs = 120'000;
constexpr auto kPageWait = 60s;

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)));
    const fs::path folder = path ? fs::path(path) : fs::path();
    ::CoTaskMemFree(path);
    return folder;
}

fs::path install_folder() { return known_folder(FOLDERID_LocalAppData) / "Programs" / kApp.product_name; }
fs::path start_menu_shortcut() { return known_folder(FOLDERID_Programs) / (kApp.product_name + L".lnk"); }
fs::path web_view_profile_folder() { return known_folder(FOLDERID_LocalAppData) / kApp.identifier; }
fs::path program_file() { return kApp.name + L".exe"; }

// The files the tree ships, relative to its folder.
std::vector<fs::path> shipped_files() {
    std::vector<fs::path> files{program_file(), "bin/node.exe", "bin/node-LICENSE.txt"};
    for (const auto& file : kApp.web_app_files) files.push_back("app" / file);
    if (ZELD_WITH_WEBVIEW2) files.emplace_back("WebView2Loader.dll");
    return files;
}

// A text of the version block of `file`, in its first translation.
std::optional<std::wstring> version_text(const fs::path& file, const std::wstring& name) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.wstring().c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<std::byte> block(size);
    if (!::GetFileVersionInfoW(file.wstring().c_str(), 0, size, block.data())) return std::nullopt;
    struct Translation {
        WORD language;
        WORD code_page;
    }* translation = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                          &length) ||
        length < sizeof(Translation))
        return std::nullopt;
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->code_page,
             name.c_str());
    wchar_t* value = nullptr;
    if (!::VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &length) || length == 0)
        return std::nullopt;
    return std::wstring(value);
}

std::optional<std::wstring> registry_text(const wchar_t* name) {
    wchar_t value[1024]{};
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey.c_str(), name, RRF_RT_REG_SZ, nullptr, value,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<DWORD> registry_number(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool uninstall_key_exists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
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

// A command line started with every process it starts in one job: the wait for the
// started program, then for all of them (the uninstaller runs on from a copy of
// itself). What still runs when it goes (a failed test) is ended.
class ProcessTree {
public:
    explicit ProcessTree(std::wstring command)
        : job_(::CreateJobObjectW(nullptr, nullptr)),
          port_(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job_, port_};
        EXPECT_TRUE(::SetInformationJobObject(job_, JobObjectAssociateCompletionPortInformation, &association,
                                              sizeof(association)));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        EXPECT_TRUE(
            ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                              nullptr, &startup, &process_)) {
            ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
            return;
        }
        EXPECT_TRUE(::AssignProcessToJobObject(job_, process_.hProcess));
        ::ResumeThread(process_.hThread);
    }
    ~ProcessTree() {
        if (process_.hProcess) {
            ::CloseHandle(process_.hThread);
            ::CloseHandle(process_.hProcess);
        }
        ::CloseHandle(port_);
        ::CloseHandle(job_);
    }
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    DWORD process_id() const { return process_.dwProcessId; }
    DWORD wait_for_program() const {
        return process_.hProcess ? testing_support::wait_for_exit(process_.hProcess) : STILL_ACTIVE;
    }
    void wait_for_all() {
        while (process_.hProcess && !all_ended_) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED detail = nullptr;
            if (!::GetQueuedCompletionStatus(port_, &message, &key, &detail, kUninstallWaitMs)) {
                ADD_FAILURE() << "the started processes did not end";
                ::TerminateJobObject(job_, 1);
                all_ended_ = true;
            }
            if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) all_ended_ = true;
        }
    }

private:
    HANDLE job_;
    HANDLE port_;
    PROCESS_INFORMATION process_{};
    bool all_ended_ = false;
};

// Runs `program` and waits until it and every process it started have ended.
DWORD run_with_descendants(const fs::path& program, const std::vector<std::wstring>& arguments) {
    ProcessTree tree(testing_support::command_line(program, arguments));
    const DWORD status = tree.wait_for_program();
    tree.wait_for_all();
    return status;
}

using testing_support::read_file;
using testing_support::write_file;

std::string cause_without_web_view() {
    return std::string(ZELD_WITH_WEBVIEW2 ? messages::kWebView2RuntimeMissingPrefix : messages::kNoWebView);
}

// The program of a shipped tree, with its own data home: it ends at start without
// a web view runtime, as anywhere without one. Its boot, which runs meanwhile,
// never fails for want of Node.js: the tree's bin\node.exe is found.
void expect_program_ends_without_runtime(const fs::path& program) {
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

void expect_own_version_block(const fs::path& file) {
    EXPECT_EQ(version_text(file, L"ProductName"), kApp.product_name) << file;
    EXPECT_EQ(version_text(file, L"ProductVersion"), kApp.version) << file;
}

// Everything the installer lays down, relative to the install folder.
std::vector<fs::path> installed_files() {
    auto files = shipped_files();
    files.emplace_back("Uninstall.exe");
    return files;
}

void install_silently() {
    const Finished installed = run_program(ZELD_INSTALLER, {L"/S"});
    ASSERT_EQ(installed.status, 0u) << installed.output;
    ASSERT_TRUE(fs::is_regular_file(install_folder() / "Uninstall.exe"));
}

// What a test leaves installed, removed by hand.
void remove_installation() {
    std::error_code ignored;
    fs::remove_all(install_folder(), ignored);
    fs::remove(start_menu_shortcut(), ignored);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey.c_str());
}

// First: a test below claims the single-instance guard, which the program then
// hands over to.
TEST(ZipTree, ShipsNodeWhichTheRuntimeDiscoveryFinds) {
    const fs::path tree = ZELD_ZIP_TREE;
    for (const auto& file : shipped_files()) EXPECT_TRUE(fs::is_regular_file(tree / file)) << file;
    expect_own_version_block(tree / program_file());

    const Finished version = run_program(tree / "bin" / "node.exe", {L"--version"});
    EXPECT_EQ(version.status, 0u);
    EXPECT_EQ(version.output, "v" ZELD_WINDOWS_NODE_VERSION "\r\n");

    // The discovery the program runs at boot, for the program in the unpacked tree.
    ASSERT_EQ(::GetEnvironmentVariableW(L"ZEL_NODE_PATH", nullptr, 0), 0u);
    const auto runtime = sidecar::find_node_runtime(paths::resource_roots(tree / program_file()));
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(fs::equivalent(*runtime, tree / "bin" / "node.exe")) << *runtime;

    expect_program_ends_without_runtime(tree / program_file());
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

    // 1. Silent install: files, shortcut, uninstall entry, all under the application's names.
    const Finished installed = run_program(ZELD_INSTALLER, {L"/S"});
    ASSERT_EQ(installed.status, 0u) << installed.output;
    for (const auto& file : installed_files()) EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
    expect_own_version_block(folder / program_file());
    expect_own_version_block(ZELD_INSTALLER);

    const auto shortcut = read_shortcut(start_menu_shortcut());
    ASSERT_TRUE(shortcut) << "no Start-menu shortcut at " << start_menu_shortcut();
    EXPECT_TRUE(fs::equivalent(shortcut->target, folder / program_file())) << shortcut->target;
    EXPECT_TRUE(fs::equivalent(shortcut->icon, folder / program_file())) << shortcut->icon;
    // The identifier, which the program takes as its process's AppUserModelID. Wine
    // keeps no shortcut properties (GetValue is not implemented there): only on
    // Windows is it read back.
    if (shortcut->app_user_model_id || shortcut->app_user_model_id.error() != E_NOTIMPL) {
        ASSERT_TRUE(shortcut->app_user_model_id) << std::hex << shortcut->app_user_model_id.error();
        EXPECT_EQ(*shortcut->app_user_model_id, platform::win::to_wide(kApp.identifier));
    } else {
        std::printf("note: this system keeps no shortcut properties: AppUserModelID not read back\n");
    }

    EXPECT_EQ(registry_text(L"DisplayName"), kApp.product_name);
    EXPECT_EQ(registry_text(L"DisplayVersion"), kApp.version);
    EXPECT_EQ(registry_text(L"DisplayIcon"), (folder / program_file()).wstring() + L",0");
    const auto location = registry_text(L"InstallLocation");
    ASSERT_TRUE(location);
    EXPECT_TRUE(fs::equivalent(*location, folder));
    const std::wstring uninstaller = (folder / "Uninstall.exe").wstring();
    EXPECT_EQ(registry_text(L"UninstallString"), L"\"" + uninstaller + L"\"");
    // Run in place, so that its exit status is the uninstall's (_?= stands last, unquoted).
    EXPECT_EQ(registry_text(L"QuietUninstallString"), L"\"" + uninstaller + L"\" /S _?=" + folder.wstring());
    // In KiB: at least node.exe's size.
    const auto size = registry_number(L"EstimatedSize");
    ASSERT_TRUE(size);
    EXPECT_GE(*size, fs::file_size(folder / "bin" / "node.exe") / 1024);

    // 2. The program from the install folder, as the shortcut starts it.
    expect_program_ends_without_runtime(folder / program_file());

    // 3. Silent uninstall as Settings -> Apps starts it (the uninstaller runs on
    // from a copy): the data home, the web view's profile and a file the user put
    // in the install folder stay; nothing else of the install does.
    const fs::path data_home_marker = paths::data_home_dir(kApp.data_home) / "package-test-keep.txt";
    const fs::path profile_marker = web_view_profile_folder() / "package-test-keep.txt";
    const fs::path user_file = folder / "notes.txt";
    for (const auto& file : {data_home_marker, profile_marker, user_file}) write_file(file, "kept");

    EXPECT_EQ(run_with_descendants(folder / "Uninstall.exe", {L"/S"}), 0u);
    for (const auto& file : {data_home_marker, profile_marker, user_file})
        EXPECT_EQ(read_file(file), "kept") << file;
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

// The registered quiet uninstall, as a deployment tool runs it: it returns when
// the uninstall is over. Only the uninstaller's own file and the folder holding it
// go a moment later, by a copy of it that the test waits for.
TEST_F(Installer, QuietUninstallReturnsOnceTheInstallIsGone) {
    ASSERT_FALSE(fs::exists(install_folder())) << "installed before the test";
    install_silently();
    const auto quiet = registry_text(L"QuietUninstallString");
    ASSERT_TRUE(quiet);

    ProcessTree uninstall(*quiet);
    EXPECT_EQ(uninstall.wait_for_program(), 0u);
    EXPECT_FALSE(uninstall_key_exists());
    EXPECT_FALSE(fs::exists(start_menu_shortcut()));
    for (const auto& file : shipped_files()) EXPECT_FALSE(fs::exists(install_folder() / file)) << file;

    uninstall.wait_for_all();
    EXPECT_FALSE(fs::exists(install_folder()));
    remove_installation();
}

// A visible top-level window of `process` whose title begins with `title`, other than `other`.
HWND top_level_window(DWORD process, const std::wstring& title, HWND other = nullptr) {
    struct Search {
        DWORD process;
        const std::wstring& title;
        HWND other;
        HWND found = nullptr;
    } search{process, title, other};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t text[256]{};
            ::GetWindowTextW(window, text, 256);
            if (owner == s.process && window != s.other && ::IsWindowVisible(window) &&
                std::wstring_view(text).starts_with(s.title)) {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The text of a window of another process.
std::wstring window_text(HWND window) {
    wchar_t text[1024]{};
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                          &ignored);
    return text;
}

// The first window below `parent` whose text holds `part`.
HWND descendant_with_text(HWND parent, const std::wstring& part) {
    struct Search {
        const std::wstring& part;
        HWND found = nullptr;
    } search{part};
    ::EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            if (window_text(window).find(s.part) == std::wstring::npos) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Presses the button `id` of the dialog `dialog` as a click does.
void press(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// The installer with its pages, driven as a user would: Next on the folder page,
// OK on the note that the WebView2 runtime is missing (Wine has none), then the
// last page, which offers no run of the program that cannot start.
TEST_F(Installer, LastPageOffersNoRunWithoutTheWebView2Runtime) {
    ASSERT_FALSE(fs::exists(install_folder())) << "installed before the test";
    ProcessTree installer(testing_support::command_line(ZELD_INSTALLER, {}));
    const std::wstring wizard_title = kApp.product_name + L" Setup";
    HWND wizard = nullptr;
    ASSERT_TRUE(eventually([&] { return (wizard = top_level_window(installer.process_id(), wizard_title)); },
                           kPageWait));
    HWND next = ::GetDlgItem(wizard, IDOK);
    ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(next) && ::IsWindowEnabled(next); }, kPageWait));
    press(wizard, IDOK);

    HWND note = nullptr;
    ASSERT_TRUE(eventually(
        [&] {
            note = top_level_window(installer.process_id(), wizard_title, wizard);
            return note && descendant_with_text(note, L"WebView2 Runtime");
        },
        kPageWait))
        << "no note that the WebView2 runtime is missing";
    press(note, IDOK);

    const std::wstring run_text = L"&Run " + kApp.product_name;
    HWND run = nullptr;
    ASSERT_TRUE(eventually([&] { return (run = descendant_with_text(wizard, run_text)); }, kPageWait))
        << "the last page did not come";
    EXPECT_EQ(::SendMessageW(run, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_FALSE(::IsWindowVisible(run));
    // Finish starts nothing either way.
    ::SendMessageW(run, BM_SETCHECK, BST_UNCHECKED, 0);
    press(wizard, IDOK);
    EXPECT_EQ(installer.wait_for_program(), 0u);
    installer.wait_for_all();

    EXPECT_TRUE(fs::is_regular_file(install_folder() / program_file()));
    EXPECT_EQ(run_with_descendants(install_folder() / "Uninstall.exe", {L"/S"}), 0u);
    remove_installation();
}

// Last in this program: the guard it claims lasts until the program ends, and a
// program started after it would hand over to this one.
TEST_F(Installer, RefusesToInstallOrUninstallWhileTheProgramRuns) {
    ASSERT_FALSE(fs::exists(install_folder())) << "installed before the test";
    install_silently();
    const auto quiet = registry_text(L"QuietUninstallString");
    ASSERT_TRUE(quiet);

    const auto role = platform::claim_single_instance(kApp.identifier, [] {});
    ASSERT_TRUE(role) << role.error().text();
    ASSERT_EQ(*role, platform::InstanceRole::Primary);

    // The quiet uninstall's status says it refused, and nothing is gone.
    ProcessTree uninstall(*quiet);
    EXPECT_NE(uninstall.wait_for_program(), 0u);
    uninstall.wait_for_all();
    for (const auto& file : installed_files()) EXPECT_TRUE(fs::exists(install_folder() / file)) << file;
    EXPECT_TRUE(fs::exists(start_menu_shortcut()));
    EXPECT_TRUE(uninstall_key_exists());
    remove_installation();

    const Finished refused = run_program(ZELD_INSTALLER, {L"/S"});
    EXPECT_NE(refused.status, 0u);
    EXPECT_FALSE(fs::exists(install_folder()));
    EXPECT_FALSE(uninstall_key_exists());
}

}  // namespace
}  // namespace zeld
