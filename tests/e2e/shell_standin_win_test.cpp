// zeld.exe from end to end under Wine: a copy of the program beside the stand-in
// runtime (tests/ui/win32/webview2/standin/), booting the real node.exe with a test sidecar.
// The stand-in appends what the shell asked of its web view to a journal file
// (ZELD_STANDIN_JOURNAL); the test reads it and plays the page's part where a
// page's script would run (the request that tells the sidecar its client is
// ready).

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "boot/handoff.h"
#include "core/messages.h"
#include "core/tray_menu.h"
#include "http/client.h"
#include "platform/windows_support_win.h"
#include "support/file_text.h"
#include "support/program_run_win.h"
#include "support/temp_dir.h"
#include "ui/win32/tray_icon.h"

namespace zeld {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kBootPage = "https://zeld.localhost/index.html";

using testing_support::read_file;

fs::path program_folder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// The living processes started by process `parent` and named `name`.
std::vector<DWORD> children_named(DWORD parent, std::wstring_view name) {
    std::vector<DWORD> found;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent &&
            ::_wcsicmp(entry.szExeFile, std::wstring(name).c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return found;
}

bool process_alive(DWORD id) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) return false;
    const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

// The tray window of process `id`.
HWND tray_window_of(DWORD id) {
    for (HWND window = ::FindWindowExW(nullptr, nullptr, L"zeld.tray", nullptr); window;
         window = ::FindWindowExW(nullptr, window, L"zeld.tray", nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == id) return window;
    }
    return nullptr;
}

UINT quit_command() {
    for (std::size_t i = 0; i < std::size(core::kTrayMenu); ++i)
        if (core::kTrayMenu[i].id == "quit") return ui::win32::tray_menu_command(i);
    return 0;
}

// One zeld.exe beside the stand-in, in a data home of its own, its standard
// output and error going to a file.
class StandInShell : public testing::Test {
protected:
    void TearDown() override {
        if (process_.hProcess) {
            ::TerminateProcess(process_.hProcess, 1);
            ::WaitForSingleObject(process_.hProcess, 10'000);
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Starts zeld.exe with the sidecar `entry` (a file of the test fixtures; none:
    // no runtime at all, neither set nor found).
    void start(std::optional<std::string_view> entry) {
        fs::create_directories(home_);
        std::ofstream(home_ / "contract-sidecar.json") << "{}";
        std::vector<std::pair<std::wstring, std::optional<std::wstring>>> variables = {
            {L"ZEL_HOME", home_.wstring()},
            {L"ZELD_STANDIN_JOURNAL", journal_.wstring()},
            {L"ZEL_NODE_PATH", std::nullopt},
            {L"ZEL_WEB_BIN", std::nullopt},
        };
        if (entry) {
            variables.push_back({L"ZEL_NODE_PATH", platform::win::to_wide(ZELD_NODE_EXECUTABLE)});
            variables.push_back({L"ZEL_WEB_BIN", (fs::path(ZELD_FIXTURES_DIR) / *entry).wstring()});
        } else {
            // Nowhere to find node.exe: the program's folder has no bin\node.exe.
            variables.push_back({L"PATH", L"C:\\windows\\system32"});
        }
        std::wstring environment;
        for (const auto& [name, value] : variables)
            if (value) environment += name + L"=" + *value + L'\0';
        std::vector<std::wstring> kept = inherited_environment(variables);
        for (const auto& line : kept) environment += line + L'\0';
        environment += L'\0';

        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        const HANDLE output =
            ::CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(output, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        const fs::path program = program_folder() / "zeld.exe";
        std::wstring command = L"\"" + program.wstring() + L"\"";
        const BOOL started =
            ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process_);
        ::CloseHandle(output);
        ASSERT_TRUE(started) << ::GetLastError();
        started_at_ = std::chrono::steady_clock::now();
    }

    // This process's environment without the variables in `replaced`.
    static std::vector<std::wstring> inherited_environment(
        const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& replaced) {
        std::vector<std::wstring> lines;
        wchar_t* block = ::GetEnvironmentStringsW();
        for (const wchar_t* line = block; *line; line += std::wcslen(line) + 1) {
            const std::wstring text = line;
            bool drop = false;
            for (const auto& [name, value] : replaced)
                drop = drop || ::_wcsnicmp(text.c_str(), (name + L"=").c_str(), name.size() + 1) == 0;
            if (!drop) lines.push_back(text);
        }
        ::FreeEnvironmentStringsW(block);
        return lines;
    }

    std::vector<Json> journal() const {
        std::vector<Json> entries;
        std::istringstream lines(read_file(journal_));
        for (std::string line; std::getline(lines, line);) {
            const Json entry = Json::parse(line, nullptr, false);
            if (!entry.is_discarded()) entries.push_back(entry);
        }
        return entries;
    }

    // The first journal entry that `matches`, waited for.
    std::optional<Json> wait_for_entry(const std::function<bool(const Json&)>& matches,
                                       std::chrono::milliseconds limit = 60s) const {
        std::optional<Json> found;
        testing_support::eventually(
            [&] {
                for (const Json& entry : journal())
                    if (matches(entry)) {
                        found = entry;
                        return true;
                    }
                return !running();
            },
            limit);
        return found;
    }

    bool running() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

    // The port of the sidecar the web view was sent to, once it was.
    std::optional<std::uint16_t> sidecar_port() const {
        const auto navigation = wait_for_entry([](const Json& e) {
            return e.value("event", "") == "NavigationStarting" &&
                   e["uri"].get<std::string>().starts_with("http://127.0.0.1:");
        });
        if (!navigation) return std::nullopt;
        EXPECT_FALSE((*navigation)["cancelled"].get<bool>());
        const std::string uri = (*navigation)["uri"];
        return static_cast<std::uint16_t>(std::stoi(uri.substr(std::string("http://127.0.0.1:").size())));
    }

    void quit_from_tray() const {
        HWND tray = nullptr;
        testing_support::eventually([&] { return (tray = tray_window_of(process_.dwProcessId)) != nullptr; },
                                    30s);
        ASSERT_NE(tray, nullptr);
        ::PostMessageW(tray, WM_COMMAND, quit_command(), 0);
    }

    DWORD wait_exit() const { return testing_support::wait_for_exit(process_.hProcess); }

    std::string output() const { return read_file(output_); }

    const fs::path dir_ = testing_support::make_temp_dir("zeld-standin-shell-");
    const fs::path home_ = dir_ / "home";
    const fs::path journal_ = dir_ / "journal.jsonl";
    const fs::path output_ = dir_ / "output.txt";
    PROCESS_INFORMATION process_{};
    std::chrono::steady_clock::time_point started_at_;
};

TEST_F(StandInShell, BootsToTheSidecarAndQuitFromTheTrayEndsCleanly) {
    start("observed-contract-sidecar.js");
    const auto port = sidecar_port();
    ASSERT_TRUE(port) << output();
    const auto to_sidecar = std::chrono::steady_clock::now() - started_at_;
    const auto sidecars = children_named(process_.dwProcessId, L"node.exe");
    ASSERT_EQ(sidecars.size(), 1u) << output();

    // The page's part: its script tells the sidecar its client is ready.
    const auto hello = http::http_request("POST", *port, "/api/client.hello", {}, std::string_view("{}"), 5);
    ASSERT_TRUE(hello) << hello.error().message();
    // The boot's next look at the status finds the client ready: it watches the sidecar.
    const fs::path served = home_ / "served.txt";
    EXPECT_TRUE(testing_support::eventually(
        [&] {
            const std::string text = read_file(served);
            const auto after_hello = text.find("served POST /api/client.hello");
            return after_hello != std::string::npos &&
                   text.find("served GET /__zeld_status", after_hello) != std::string::npos;
        },
        30s))
        << read_file(served);
    const auto to_watching = std::chrono::steady_clock::now() - started_at_;
    EXPECT_TRUE(running());
    for (const Json& entry : journal()) EXPECT_NE(entry.value("call", ""), "ExecuteScript") << entry.dump();

    quit_from_tray();
    EXPECT_EQ(wait_exit(), 0u) << output();
    EXPECT_FALSE(process_alive(sidecars[0])) << "node.exe outlived zeld.exe";
    std::printf(
        "zeld.exe under Wine: to the sidecar's page %lld ms, to watching %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to_sidecar).count()),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to_watching).count()));
}

TEST_F(StandInShell, AFailedBootShowsItsFailureTextOnTheBootPage) {
    struct Case {
        const char* name;
        std::optional<std::string_view> entry;
        std::string_view failure;
    };
    const Case cases[] = {
        {"no node runtime", std::nullopt, messages::kNodeRuntimeNotFound},
        {"the sidecar exits before its ready line", "exit-at-once-sidecar.js",
         messages::kReadyClosedBeforeReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journal_);
        start(c.entry);
        const std::string call = boot::page_function_call(boot::kShowErrorFunction, c.failure);
        const auto shown = wait_for_entry(
            [&](const Json& e) { return e.value("call", "") == "ExecuteScript" && e["script"] == call; });
        ASSERT_TRUE(shown) << output();
        EXPECT_EQ((*shown)["document"], kBootPage);
        EXPECT_TRUE(running());
        quit_from_tray();
        EXPECT_EQ(wait_exit(), 0u) << output();
        EXPECT_NE(output().find(messages::with_prefix(messages::kBootFailedPrefix, c.failure)),
                  std::string::npos)
            << output();
        ::CloseHandle(process_.hProcess);
        ::CloseHandle(process_.hThread);
        process_ = {};
    }
}

// Two starts on one data home: the second offers the sidecar the port it
// announced at the first (--port), so the web view is sent to the same origin,
// and the web view's profile (where the runtime keeps cookies, localStorage and
// IndexedDB) is the same folder both times. That the runtime keeps a page's data
// in its profile is the runtime's own, seen only on Windows: the stand-in runs
// no page.
TEST_F(StandInShell, ASecondStartOnTheSameDataHomeShowsTheSameOriginWithTheSameProfile) {
    struct Start {
        std::optional<std::uint16_t> port;
        std::string user_data_folder;
    };
    std::vector<Start> starts;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fs::remove(journal_);
        start("page-storage-sidecar.js");
        Start seen{sidecar_port(), {}};
        if (const auto environment = wait_for_entry([](const Json& e) {
                return e.value("call", "") == "CreateCoreWebView2EnvironmentWithOptions";
            })) {
            seen.user_data_folder = (*environment)["user_data_folder"];
        }
        starts.push_back(seen);
        quit_from_tray();
        EXPECT_EQ(wait_exit(), 0u) << output();
        ::CloseHandle(process_.hProcess);
        ::CloseHandle(process_.hThread);
        process_ = {};
    }
    ASSERT_TRUE(starts[0].port && starts[1].port) << output();
    EXPECT_EQ(starts[1].port, starts[0].port);
    EXPECT_FALSE(starts[0].user_data_folder.empty());
    EXPECT_EQ(starts[1].user_data_folder, starts[0].user_data_folder);
    std::vector<Json> sidecar_starts;
    std::istringstream reports(read_file(home_ / "page-storage.jsonl"));
    for (std::string line; std::getline(reports, line);) {
        const Json entry = Json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("event", "") == "start") sidecar_starts.push_back(entry);
    }
    ASSERT_EQ(sidecar_starts.size(), 2u) << read_file(home_ / "page-storage.jsonl");
    EXPECT_EQ(sidecar_starts[0]["argv"], Json({"web", "--port", "0", "--host", "127.0.0.1"}));
    EXPECT_EQ(sidecar_starts[1]["argv"],
              Json({"web", "--port", std::to_string(*starts[0].port), "--host", "127.0.0.1"}));
}

// The sidecar runs in a job that ends with zeld.exe's last handle on it.
TEST_F(StandInShell, KilledOutrightLeavesNoNodeBehind) {
    start("observed-contract-sidecar.js");
    ASSERT_TRUE(sidecar_port()) << output();
    const auto sidecars = children_named(process_.dwProcessId, L"node.exe");
    ASSERT_EQ(sidecars.size(), 1u) << output();
    ::TerminateProcess(process_.hProcess, 9);
    wait_exit();
    EXPECT_TRUE(testing_support::eventually([&] { return !process_alive(sidecars[0]); }, 10s))
        << "node.exe outlived zeld.exe";
}

}  // namespace
}  // namespace zeld
