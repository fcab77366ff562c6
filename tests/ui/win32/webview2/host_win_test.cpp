// The WebView2 host of the main window, run for real against the stand-in
// runtime (standin/): the build puts this program beside the stand-in,
// built under the loader's name, so the host loads it as it loads
// WebView2Loader.dll beside zeld.exe. The tests see what the host asked of the
// runtime in the stand-in's journal and raise what a page or a user would cause.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <WebView2.h>
#include <shlobj.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/navigation.h"
#include "boot/handoff.h"
#include "bootpage/app_config.h"
#include "bootpage/assets.h"
#include "core/messages.h"
#include "platform/windows_support_win.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "ui/page_recovery.h"
#include "ui/user_interface.h"
#include "ui/win32/ui_backend.h"
#include "ui/win32/webview2/standin/journal.h"
#include "ui/win32/webview2/standin/standin.h"

namespace zeld::ui::win32 {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using backend_support::backend;
using backend_support::main_entry;
using backend_support::run_loop;
using platform::win::to_wide;
using testing_support::pump_until;
using testing_support::standin_journal;

const std::string kBootPage = boot_page_url(kBootPageOrigin, "index.html");
const std::string kSidecarPage = "http://127.0.0.1:4000/";

// The entries whose "call" (or "event", with `event`) is `name`.
std::vector<Json> entries_named(std::string_view name, const char* kind = "call") {
    return testing_support::standin_entries_named(name, kind);
}

std::vector<Json> events_named(std::string_view name) { return entries_named(name, "event"); }

// The names of the calls, in order.
std::vector<std::string> call_names() {
    std::vector<std::string> names;
    for (const Json& entry : standin_journal())
        if (entry.contains("call")) names.push_back(entry["call"]);
    return names;
}

std::string shown_source() {
    std::string text(static_cast<std::size_t>(std::max(standin_source(nullptr, 0), 0)) + 1, '\0');
    const int length = standin_source(text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// The last document committed is `url`, and its navigation has completed.
bool document_shown(const std::string& url) {
    const auto entries = standin_journal();
    bool committed = false;
    for (const Json& entry : entries) {
        const std::string event = entry.value("event", "");
        if (event == "document") committed = entry["uri"] == url;
        if (event == "NavigationStarting" && !entry["cancelled"].get<bool>()) committed = false;
        if (event == "NavigationCompleted" && committed) return true;
    }
    return false;
}

// Runs what is posted now, then returns.
void pump_posted() {
    pump_until([] { return false; }, std::chrono::milliseconds(100));
}

fs::path local_profile_folder() {
    PWSTR local = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    const fs::path folder = fs::path(local) / std::string(bootpage::app_config().identity.identifier);
    ::CoTaskMemFree(local);
    return folder;
}

RECT client_rect(HWND window) {
    RECT rect{};
    ::GetClientRect(window, &rect);
    return rect;
}

Json json_of(const RECT& rect) { return Json::array({rect.left, rect.top, rect.right, rect.bottom}); }

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

// The value of header `name` in a journalled response.
std::optional<std::string> header_of(const Json& response, std::string_view name) {
    for (const Json& header : response["headers"])
        if (header[0] == name) return header[1].get<std::string>();
    return std::nullopt;
}

using testing_support::TempDir;

struct BrowserHandOff {
    std::string url;
    bool inside_event;  // the hand-off ran while the runtime's event was being raised
};

// The main window of a user interface with the WebView2 host on the stand-in,
// in a data home of the test's own, with the shell's navigation policy.
class StandInHostTest : public testing::Test {
protected:
    void SetUp() override {
        standin_clear_journal();
        standin_fail_creation(kStandInNoFailure, S_OK);
        standin_hold_creation(0);
    }

    void TearDown() override {
        standin_discard_pending();
        EXPECT_EQ(standin_live_objects(), 0) << "runtime objects the host did not release";
    }

    // Runs the loop with the main window; `body` runs once the boot page is
    // shown (or at once when `wait_for_page` is false) and the loop ends after it.
    void run_with_window(const std::function<void(HWND window)>& body, bool wait_for_page = true) {
        ShellHandlers handlers;
        handlers.failed = [this](std::string_view message) {
            failures_.emplace_back(message);
            ui_->quit();
        };
        handlers.navigation = [](std::string_view url, ui::NavigationCause cause) {
            return app::allow_navigation(url, kBootPageOrigin, cause);
        };
        handlers.open_in_browser = [this](std::string_view url) {
            browser_.push_back({std::string(url), raising_});
        };
        handlers.page_command = [this](std::string_view command) {
            commands_.emplace_back(command);
            return command_result_;
        };
        const auto status = run_loop(*ui_, std::move(handlers), [&] {
            run_body(body, wait_for_page);
            ui_->quit();  // also after a failed assertion
        });
        ASSERT_TRUE(status) << status.error();
    }

    void run_body(const std::function<void(HWND window)>& body, bool wait_for_page) {
        const auto created = ui_->create_main_window(main_entry());
        ASSERT_TRUE(created) << created.error();
        if (wait_for_page) {
            ASSERT_TRUE(pump_until([] { return document_shown(kBootPage); })) << journal_text();
        }
        if (failures_.empty()) body(backend(*ui_).main_window_handle());
    }

    // Raises an event of the runtime, noting that it is being raised.
    template <class Raise>
    int raise(Raise raise_event) {
        raising_ = true;
        const int result = raise_event();
        raising_ = false;
        return result;
    }

    static std::string journal_text() {
        std::string text;
        for (const Json& entry : standin_journal()) text += entry.dump() + "\n";
        return text;
    }

    TempDir home_;
    testing_support::EnvGuard home_guard_{"ZEL_HOME", home_.path().string()};
    std::unique_ptr<UserInterface> ui_ = make_user_interface();
    std::vector<std::string> failures_;
    std::vector<BrowserHandOff> browser_;
    std::vector<std::string> commands_;
    std::expected<void, std::string> command_result_;
    bool raising_ = false;
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(StandInHostTest, PreparesTheWebViewBeforeItLoadsTheBootPage) {
    RECT client{};
    run_with_window([&](HWND window) { client = client_rect(window); });
    ASSERT_TRUE(failures_.empty()) << failures_.front();

    const auto environments = entries_named("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_EQ(environments.size(), 1u);
    EXPECT_EQ(environments[0]["browser_folder"], "");  // the installed runtime
    // The profile is the web view's own, outside the data home.
    EXPECT_EQ(fs::path(to_wide(environments[0]["user_data_folder"].get<std::string>())),
              local_profile_folder());
    EXPECT_TRUE(fs::is_empty(home_.path()));
    const auto controllers = entries_named("CreateCoreWebView2Controller");
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_TRUE(controllers[0]["parent_is_window"]);

    // Everything is in place before the first address loads.
    const std::vector<std::string> names = call_names();
    const auto first_navigation = std::find(names.begin(), names.end(), "Navigate");
    ASSERT_NE(first_navigation, names.end());
    for (const char* before :
         {"put_AllowExternalDrop", "AddScriptToExecuteOnDocumentCreated", "add_NavigationStarting",
          "add_NewWindowRequested", "AddWebResourceRequestedFilter", "add_WebResourceRequested",
          "add_WebMessageReceived", "put_Bounds"}) {
        EXPECT_NE(std::find(names.begin(), first_navigation, before), first_navigation) << before;
    }
    EXPECT_EQ(entries_named("Navigate").front()["uri"], kBootPage);
    // A web app's drop area takes files; a file dropped elsewhere navigates to
    // its file:// address, which the navigation policy refuses.
    EXPECT_EQ(entries_named("put_AllowExternalDrop").front()["allow"], true);
    const auto filters = entries_named("AddWebResourceRequestedFilter");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0]["uri"], "https://zeld.localhost/*");
    EXPECT_EQ(filters[0]["context"], COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EXPECT_EQ(entries_named("put_Bounds").front()["bounds"], json_of(client));
    // Nothing came from another thread, nothing the stand-in lacks was asked for.
    for (const Json& entry : standin_journal()) {
        EXPECT_FALSE(entry.contains("wrong_thread")) << entry.dump();
        EXPECT_FALSE(entry.contains("unsupported")) << entry.dump();
    }
    // The window's end closes the controller.
    EXPECT_EQ(entries_named("Close").size(), 1u);
}

TEST_F(StandInHostTest, EachCreationFailureEndsTheShellWithItsText) {
    const std::string no_runtime =
        std::string(messages::kWebView2RuntimeMissingPrefix) + " (HRESULT 0x80070002)";
    const std::string uninstalled = std::string(messages::kWebView2RuntimeMissingPrefix) +
                                    std::string(messages::kWebView2RuntimeUninstalled) +
                                    " (HRESULT 0x8007064E)";
    const std::string profile = platform::win::to_utf8(local_profile_folder().wstring());
    const std::string refused = std::string(messages::kWebView2ProfileBlockedPrefix) +
                                std::string(messages::kWebView2ProfileAccessDenied) + ": " + profile +
                                " (HRESULT 0x80070005)";
    const std::string in_the_way = std::string(messages::kWebView2ProfileBlockedPrefix) +
                                   std::string(messages::kWebView2ProfileFileInTheWay) + ": " + profile +
                                   " (HRESULT 0x80070050)";
    const std::string disk_full = std::string(messages::kWebView2TooManyVersions) + " (HRESULT 0x80070070)";
    const std::string in_use = std::string(messages::kWebView2ProfileInUse) + " (HRESULT 0x8007139F)";
    const std::string other = std::string(messages::kWebView2CreateFailedPrefix) + " (HRESULT 0x80004005)";
    struct Case {
        const char* name;
        int step;
        HRESULT result;
        std::string text;
    };
    const Case cases[] = {
        {"no runtime, from the factory", kStandInFailEnvironmentCall,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), no_runtime},
        {"no runtime, on completion", kStandInFailEnvironmentCompletion,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), no_runtime},
        {"access denied, on completion", kStandInFailEnvironmentCompletion, E_ACCESSDENIED, refused},
        {"the controller refused", kStandInFailController, E_ACCESSDENIED, refused},
        {"the runtime uninstalled", kStandInFailEnvironmentCompletion,
         HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), uninstalled},
        {"a file in the profile's way", kStandInFailEnvironmentCall, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
         in_the_way},
        {"too many old versions", kStandInFailEnvironmentCompletion, HRESULT_FROM_WIN32(ERROR_DISK_FULL),
         disk_full},
        {"the profile in use with other settings", kStandInFailController,
         HRESULT_FROM_WIN32(ERROR_INVALID_STATE), in_use},
        {"the runtime cannot start", kStandInFailEnvironmentCompletion, E_FAIL, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_ = make_user_interface();
        failures_.clear();
        standin_fail_creation(c.step, c.result);
        run_with_window([&](HWND) { pump_until([&] { return !failures_.empty(); }); }, false);
        ASSERT_EQ(failures_.size(), 1u);
        EXPECT_EQ(failures_[0], c.text);
        standin_discard_pending();
    }
}

// ---------------------------------------------------------------------------
// The boot page over WebResourceRequested

TEST_F(StandInHostTest, ServesEveryBootPageAssetWithItsTypeAndPolicy) {
    std::vector<std::pair<std::string, Json>> answered;
    run_with_window([&](HWND) {
        for (const auto& asset : bootpage::embedded_assets()) {
            const std::string uri = "https://zeld.localhost" + std::string(asset.key);
            EXPECT_EQ(standin_page_requests(L"GET", to_wide(uri).c_str(), L"Accept: */*",
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH),
                      200)
                << uri;
            answered.emplace_back(std::string(asset.key),
                                  events_named("WebResourceRequested").back()["response"]);
        }
    });
    ASSERT_FALSE(answered.empty());
    for (const auto& [path, response] : answered) {
        SCOPED_TRACE(path);
        const auto expected = bootpage::boot_page_response(path);
        ASSERT_TRUE(expected);
        EXPECT_EQ(response["reason"], "OK");
        EXPECT_EQ(header_of(response, "Content-Type"), expected->content_type);
        EXPECT_EQ(header_of(response, "Content-Security-Policy"),
                  std::string(expected->content_security_policy));
        EXPECT_EQ(response["content_hex"], hex_of(expected->content));
    }
    // The document itself came the same way when the window loaded it.
    const auto documents = events_named("WebResourceRequested");
    ASSERT_FALSE(documents.empty());
    EXPECT_EQ(documents.front()["uri"], kBootPage);
    EXPECT_EQ(documents.front()["response"]["status"], 200);
}

TEST_F(StandInHostTest, AnswersAMissingPathWith404AndLeavesOtherOriginsAlone) {
    struct Case {
        const wchar_t* uri;
        int status;  // -2: no filter of the host matched; 0: left to the network
    };
    const Case cases[] = {
        {L"https://zeld.localhost/missing.js", 404},
        {L"https://zeld.localhost/../index.html.bak", 404},
        {L"https://zeld.localhost/index.html?query=1#part", 200},
        // Filters see the address normalised and without its fragment.
        {L"HTTPS://Zeld.LocalHost/index.html#top", 200},
        {L"https://zeld.localhost", 200},
        {L"https://zeld.localhost/", 200},
        {L"http://127.0.0.1:4000/index.html", -2},
        {L"https://zeld.localhost.example.com/index.html", -2},
        {L"https://example.com/https://zeld.localhost/", -2},
    };
    std::vector<int> statuses;
    run_with_window([&](HWND) {
        for (const Case& c : cases)
            statuses.push_back(
                standin_page_requests(L"GET", c.uri, L"", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT));
    });
    ASSERT_EQ(statuses.size(), std::size(cases));
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], cases[i].status) << i;
}

// ---------------------------------------------------------------------------
// Navigation policy and new windows

TEST_F(StandInHostTest, NavigationsFollowTheShellsPolicy) {
    enum class Outcome { Allowed, Cancelled, ToBrowser };
    struct Case {
        std::string url;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {kBootPage, Outcome::Allowed},
        {"https://zeld.localhost/other.html", Outcome::Allowed},
        {kSidecarPage, Outcome::Allowed},
        {"http://127.0.0.1:9/deep/path?x=1", Outcome::Allowed},
        {"https://127.0.0.1:8443/", Outcome::Allowed},
        {"https://example.com/", Outcome::ToBrowser},
        {"http://example.com/page", Outcome::ToBrowser},
        {"http://localhost:4000/", Outcome::ToBrowser},
        {"http://127.0.0.2/", Outcome::ToBrowser},
        {"file:///C:/Windows/win.ini", Outcome::Cancelled},
        {"javascript:alert(1)", Outcome::Cancelled},
        {"data:text/html,<p>x</p>", Outcome::Cancelled},
        {"ftp://example.com/file", Outcome::Cancelled},
        {"mailto:someone@example.com", Outcome::Cancelled},
        {"zeld://localhost/index.html", Outcome::Cancelled},
    };
    struct Seen {
        std::string name;
        Outcome outcome;
        bool cancelled;
        std::vector<BrowserHandOff> browser;
        std::string shown;
    };
    std::vector<Seen> seen;
    run_with_window([&](HWND) {
        for (const bool user_initiated : {false, true}) {
            for (const Case& c : cases) {
                browser_.clear();
                const int cancelled =
                    raise([&] { return standin_page_navigates(to_wide(c.url).c_str(), user_initiated); });
                pump_posted();
                seen.push_back({c.url + (user_initiated ? " (user)" : " (page)"), c.outcome, cancelled == 1,
                                browser_, shown_source()});
            }
        }
    });
    ASSERT_EQ(seen.size(), cases.size() * 2);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        const Case& c = cases[i % cases.size()];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.cancelled, s.outcome != Outcome::Allowed);
        if (s.outcome == Outcome::ToBrowser) {
            ASSERT_EQ(s.browser.size(), 1u);
            EXPECT_EQ(s.browser[0].url, c.url);
        } else {
            EXPECT_TRUE(s.browser.empty());
        }
        if (s.outcome == Outcome::Allowed) {
            EXPECT_EQ(s.shown, c.url);
        }
    }
}

// The boot page is the shell's to show: once the sidecar's page is shown, a step
// back to the boot page is refused (it would come back in its first state), one
// to the sidecar's page is not, and the shell's own return to the boot page is
// a load, which is allowed. The stand-in keeps no history: the steps name their
// entries, and what the runtime's own Back does with a refused step (the page
// stays) is seen only on Windows.
TEST_F(StandInHostTest, AStepThroughTheHistoryNeverBringsBackTheBootPage) {
    std::vector<int> cancelled;
    std::string shown;
    run_with_window([&](HWND) {
        cancelled.push_back(
            raise([] { return standin_page_navigates(to_wide(kSidecarPage).c_str(), FALSE); }));
        for (const int user_initiated : {FALSE, TRUE}) {
            cancelled.push_back(raise([&] {
                return standin_page_steps_through_history(to_wide(kBootPage).c_str(), user_initiated);
            }));
        }
        shown = shown_source();
        cancelled.push_back(raise([] {
            return standin_page_steps_through_history(to_wide("http://127.0.0.1:4000/other").c_str(), FALSE);
        }));
        cancelled.push_back(raise([] { return standin_page_navigates(to_wide(kBootPage).c_str(), FALSE); }));
    });
    EXPECT_EQ(cancelled, (std::vector<int>{0, 1, 1, 0, 0}));
    EXPECT_EQ(shown, kSidecarPage);
    const auto starts = events_named("NavigationStarting");
    ASSERT_GE(starts.size(), 5u);
    EXPECT_EQ(starts[starts.size() - 4]["kind"], COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD);
}

// A new window is never made: its address goes to the browser. The hand-off to
// the browser (ShellExecuteW, which may take its time and run a modal loop of
// its own) is posted to the loop: never run inside the runtime's event.
TEST_F(StandInHostTest, NewWindowsAndRefusedAddressesGoToTheBrowserFromTheLoop) {
    int handled = -1;
    run_with_window([&](HWND) {
        raise([] { return standin_page_navigates(L"https://example.com/a", TRUE); });
        handled = raise([] { return standin_page_opens_window(L"https://example.com/b", TRUE); });
        pump_until([&] { return browser_.size() == 2; });
    });
    EXPECT_EQ(handled, 1);
    const auto requests = events_named("NewWindowRequested");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0]["new_window"]);
    ASSERT_EQ(browser_.size(), 2u);
    EXPECT_EQ(browser_[0].url, "https://example.com/a");
    EXPECT_EQ(browser_[1].url, "https://example.com/b");
    EXPECT_FALSE(browser_[0].inside_event);
    EXPECT_FALSE(browser_[1].inside_event);
}

// ---------------------------------------------------------------------------
// The page command bridge

// The bridge is defined for the boot page's origin only; the shell checks the
// sender of each message again.
TEST_F(StandInHostTest, PageCommandsRunFromTheBootPageOnlyAndAreAnsweredWithTheirId) {
    struct Case {
        const char* name;
        std::string source;
        Json message;  // as the page posts it
        std::expected<void, std::string> result;
        bool runs;
        std::optional<Json> answer;  // none: no answer at all
    };
    const std::string refused(messages::kCommandRefusedForPage);
    const std::string command = R"({"id":7,"command":"open_log_directory"})";
    const std::vector<Case> cases = {
        {"from the boot page", kBootPage, command, {}, true, Json{{"id", 7}, {"ok", true}}},
        {"failing", kBootPage, command, std::unexpected("no logs here"), true,
         Json{{"id", 7}, {"ok", false}, {"error", "no logs here"}}},
        {"id kept as given",
         kBootPage,
         R"({"id":"a-1","command":"open_log_directory"})",
         {},
         true,
         Json{{"id", "a-1"}, {"ok", true}}},
        {"from the sidecar's page",
         kSidecarPage,
         command,
         {},
         false,
         Json{{"id", 7}, {"ok", false}, {"error", refused}}},
        {"from another site",
         "https://example.com/",
         command,
         {},
         false,
         Json{{"id", 7}, {"ok", false}, {"error", refused}}},
        {"from a look-alike origin",
         "https://zeld.localhost.example.com/",
         command,
         {},
         false,
         Json{{"id", 7}, {"ok", false}, {"error", refused}}},
        {"not a string",
         kBootPage,
         Json{{"id", 7}, {"command", "open_log_directory"}},
         {},
         false,
         std::nullopt},
        {"not JSON", kBootPage, "open_log_directory", {}, false, std::nullopt},
        {"no id", kBootPage, R"({"command":"open_log_directory"})", {}, false, std::nullopt},
        {"no command", kBootPage, R"({"id":7})", {}, false, std::nullopt},
        {"command not a string", kBootPage, R"({"id":7,"command":12})", {}, false, std::nullopt},
        {"an array", kBootPage, R"([7,"open_log_directory"])", {}, false, std::nullopt},
    };
    struct Seen {
        std::vector<std::string> commands;
        std::vector<Json> answers;
    };
    std::vector<Seen> seen;
    std::vector<Json> bridges;
    run_with_window([&](HWND) {
        bridges = entries_named("AddScriptToExecuteOnDocumentCreated");
        for (const Case& c : cases) {
            commands_.clear();
            command_result_ = c.result;
            standin_clear_journal();
            EXPECT_EQ(
                standin_page_posts_message(to_wide(c.source).c_str(), to_wide(c.message.dump()).c_str()), 0);
            seen.push_back({commands_, entries_named("PostWebMessageAsJson")});
        }
    });
    ASSERT_EQ(bridges.size(), 1u);
    const std::string bridge = bridges[0]["script"];
    EXPECT_NE(bridge.find(R"(window.location.origin !== "https://zeld.localhost")"), std::string::npos)
        << bridge;
    EXPECT_NE(bridge.find("__ZEL_COMMANDS__"), std::string::npos);
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seen[i].commands.size(), c.runs ? 1u : 0u);
        if (c.runs && !seen[i].commands.empty()) {
            EXPECT_EQ(seen[i].commands[0], "open_log_directory");
        }
        if (!c.answer) {
            EXPECT_TRUE(seen[i].answers.empty());
            continue;
        }
        ASSERT_EQ(seen[i].answers.size(), 1u);
        EXPECT_EQ(Json::parse(seen[i].answers[0]["json"].get<std::string>()), *c.answer);
    }
}

// ---------------------------------------------------------------------------
// The window around the web view

TEST_F(StandInHostTest, TheWebViewFollowsTheWindowsSizeAndDpi) {
    RECT resized{};
    RECT after_dpi{};
    run_with_window([&](HWND window) {
        ::SetWindowPos(window, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
        resized = client_rect(window);
        RECT suggested{};
        ::GetWindowRect(window, &suggested);
        suggested.right = suggested.left + 1000;
        suggested.bottom = suggested.top + 760;
        ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
        after_dpi = client_rect(window);
    });
    const auto bounds = entries_named("put_Bounds");
    ASSERT_GE(bounds.size(), 3u);
    EXPECT_NE(std::find_if(bounds.begin(), bounds.end(),
                           [&](const Json& b) { return b["bounds"] == json_of(resized); }),
              bounds.end());
    EXPECT_EQ(bounds.back()["bounds"], json_of(after_dpi));
    EXPECT_NE(json_of(resized), json_of(after_dpi));
}

TEST_F(StandInHostTest, FocusMovesIntoTheWebViewWhenTheWindowIsShown) {
    std::size_t on_show = 0;
    run_with_window([&](HWND) {
        ui_->hide_window();
        const std::size_t before = entries_named("MoveFocus").size();
        ui_->show_window();
        ui_->focus_window();
        on_show = entries_named("MoveFocus").size() - before;
    });
    EXPECT_GE(on_show, 1u);
    for (const Json& focus : entries_named("MoveFocus"))
        EXPECT_EQ(focus["reason"], COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Pop-ups of the page (menus, date pickers) open where the window now is.
TEST_F(StandInHostTest, TheWebViewIsToldWhenTheWindowMoves) {
    std::size_t notices = 0;
    run_with_window([&](HWND window) {
        const std::size_t before = entries_named("NotifyParentWindowPositionChanged").size();
        ::SetWindowPos(window, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        notices = entries_named("NotifyParentWindowPositionChanged").size() - before;
    });
    EXPECT_EQ(notices, 1u);
}

// Back to the window (Alt+Tab, a click, the task bar): the keyboard goes on
// into the page.
TEST_F(StandInHostTest, FocusMovesIntoTheWebViewWhenTheWindowIsActivated) {
    std::size_t on_activation = 0;
    run_with_window([&](HWND window) {
        const HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                             200, 100, nullptr, nullptr, nullptr, nullptr);
        ::SetForegroundWindow(other);
        pump_posted();
        const std::size_t before = entries_named("MoveFocus").size();
        ::SetForegroundWindow(window);
        pump_posted();
        on_activation = entries_named("MoveFocus").size() - before;
        ::DestroyWindow(other);
    });
    EXPECT_GE(on_activation, 1u);
}

// A boot that fails fast (node missing) calls the page while a cold runtime is
// still starting: the calls wait for the page and reach it in order.
TEST_F(StandInHostTest, PageCallsMadeBeforeCreationCompletesReachThePageInOrder) {
    const std::string first = boot::page_function_call(boot::kShowErrorFunction, "first");
    const std::string second = boot::page_function_call(boot::kShowErrorFunction, "second");
    const std::string later = boot::page_function_call(boot::kShowErrorFunction, "after creation");
    standin_hold_creation(1);
    std::vector<std::string> reported;
    run_with_window(
        [&](HWND) {
            ui_->evaluate_script(first);
            reported.push_back(ui_->current_url());
            ui_->evaluate_script(second);
            standin_hold_creation(0);
            pump_until([] { return document_shown(kBootPage); });
            pump_until([] { return entries_named("ExecuteScript").size() >= 2; });
            ui_->evaluate_script(later);
            ui_->navigate(kSidecarPage);
            pump_until([] { return document_shown(kSidecarPage); });
            reported.push_back(ui_->current_url());
        },
        false);
    EXPECT_EQ(reported, (std::vector<std::string>{kBootPage, kSidecarPage}));
    const auto scripts = entries_named("ExecuteScript");
    ASSERT_EQ(scripts.size(), 3u) << journal_text();
    EXPECT_EQ(scripts[0]["script"], first);
    EXPECT_EQ(scripts[1]["script"], second);
    EXPECT_EQ(scripts[2]["script"], later);
    for (const Json& script : scripts) EXPECT_EQ(script["document"], kBootPage);
}

// ---------------------------------------------------------------------------
// The page's process failing

TEST_F(StandInHostTest, AFailedPageProcessReloadsTheAddressShown) {
    run_with_window([&](HWND) {
        ui_->navigate(kSidecarPage);
        ASSERT_TRUE(pump_until([] { return document_shown(kSidecarPage); }));
        standin_clear_journal();
        standin_process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        ASSERT_TRUE(
            pump_until([] { return !entries_named("Navigate").empty() && document_shown(kSidecarPage); }));
        // Processes the runtime restarts on its own change nothing.
        standin_clear_journal();
        standin_process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
        standin_process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
        pump_posted();
        EXPECT_TRUE(entries_named("Navigate").empty());
        EXPECT_TRUE(entries_named("Reload").empty());
    });
}

TEST_F(StandInHostTest, RepeatedPageProcessFailuresGoBackToTheBootPageWithAPlainMessage) {
    const std::string message_call =
        boot::page_function_call(boot::kShowErrorFunction, messages::kWebProcessEndedRepeatedly);
    std::vector<std::string> shown_after;
    run_with_window([&](HWND) {
        ui_->navigate(kSidecarPage);
        ASSERT_TRUE(pump_until([] { return document_shown(kSidecarPage); }));
        for (std::size_t i = 0; i < WebProcessEndings::kDefaultLimit; ++i) {
            standin_clear_journal();
            standin_process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
            pump_until([] {
                return !entries_named("Navigate").empty() && !events_named("NavigationCompleted").empty();
            });
            shown_after.push_back(shown_source());
        }
        pump_until([&] { return !entries_named("ExecuteScript").empty(); });
    });
    std::vector<std::string> expected(WebProcessEndings::kDefaultLimit - 1, kSidecarPage);
    expected.push_back(kBootPage);
    EXPECT_EQ(shown_after, expected);
    const auto scripts = entries_named("ExecuteScript");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back()["script"], message_call);
    EXPECT_EQ(scripts.back()["document"], kBootPage);
}

// The browser process's exit closes the web view (get_Source fails from then
// on), and BrowserProcessExited comes before or after ProcessFailed: in both
// orders the web view is made again once, from a new environment, after the
// event has returned, on the address the window showed last.
TEST_F(StandInHostTest, AFailedBrowserProcessMakesTheWebViewAgainOnTheAddressShown) {
    for (const bool exited_event_first : {false, true}) {
        SCOPED_TRACE(exited_event_first ? "BrowserProcessExited first" : "ProcessFailed first");
        ui_ = make_user_interface();
        standin_clear_journal();
        std::vector<Json> entries;
        run_with_window([&](HWND) {
            ui_->navigate(kSidecarPage);
            ASSERT_TRUE(pump_until([] { return document_shown(kSidecarPage); }));
            standin_clear_journal();
            standin_browser_process_exits(exited_event_first);
            ASSERT_TRUE(pump_until([] {
                return !events_named("document").empty() && document_shown(kSidecarPage);
            })) << journal_text();
            pump_until([] {
                return !events_named("BrowserProcessExited").empty() &&
                       !events_named("ProcessFailed-returned").empty();
            });
            pump_posted();
            entries = standin_journal();
        });
        ASSERT_TRUE(failures_.empty()) << failures_.front();
        // Nothing was asked of the closed objects but their Close.
        for (const Json& entry : entries) EXPECT_FALSE(entry.contains("closed")) << entry.dump();
        std::size_t returned = entries.size();
        std::size_t made_again = entries.size();
        std::size_t environments = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].value("event", "") == "ProcessFailed-returned" && returned == entries.size())
                returned = i;
            if (entries[i].value("call", "") == "CreateCoreWebView2EnvironmentWithOptions") {
                if (made_again == entries.size()) made_again = i;
                ++environments;
            }
        }
        EXPECT_EQ(environments, 1u) << journal_text();
        EXPECT_LT(returned, made_again) << "made again inside the event";
        const auto navigations = entries_named("Navigate");
        ASSERT_EQ(navigations.size(), 1u);
        EXPECT_EQ(navigations[0]["uri"], kSidecarPage);
        standin_discard_pending();
    }
}

// The runtime asks for more attempts when creation fails, each from a new
// environment, but none when the profile is in use with other settings.
TEST_F(StandInHostTest, MakingTheWebViewAgainIsAttemptedAFewTimes) {
    struct Case {
        const char* name;
        HRESULT result;
        int failures;
        bool shown;                // the page is back; else the shell ends with the failure
        std::size_t environments;  // made after the exit
    };
    const Case cases[] = {
        {"one failed attempt", E_FAIL, 1, true, 2},
        {"three failed attempts", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 3, true, 4},
        {"every attempt fails", E_FAIL, -1, false, 4},
        {"the profile in use: no second attempt", HRESULT_FROM_WIN32(ERROR_INVALID_STATE), 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_ = make_user_interface();
        failures_.clear();
        standin_clear_journal();
        standin_fail_creation(kStandInNoFailure, S_OK);
        bool shown = false;
        run_with_window([&](HWND) {
            ui_->navigate(kSidecarPage);
            ASSERT_TRUE(pump_until([] { return document_shown(kSidecarPage); }));
            standin_clear_journal();
            standin_fail_creations(kStandInFailController, c.result, c.failures);
            standin_browser_process_exits(0);
            shown = pump_until([&] { return !failures_.empty() || document_shown(kSidecarPage); }) &&
                    failures_.empty();
        });
        EXPECT_EQ(shown, c.shown) << journal_text();
        EXPECT_EQ(entries_named("CreateCoreWebView2EnvironmentWithOptions").size(), c.environments);
        if (!c.shown) {
            ASSERT_EQ(failures_.size(), 1u);
        }
        standin_fail_creation(kStandInNoFailure, S_OK);
        standin_discard_pending();
    }
}

TEST_F(StandInHostTest, BrowserProcessesThatKeepEndingGoBackToTheBootPage) {
    const std::string message_call =
        boot::page_function_call(boot::kShowErrorFunction, messages::kWebProcessEndedRepeatedly);
    std::vector<std::string> shown_after;
    run_with_window([&](HWND) {
        ui_->navigate(kSidecarPage);
        ASSERT_TRUE(pump_until([] { return document_shown(kSidecarPage); }));
        for (std::size_t i = 0; i < WebProcessEndings::kDefaultLimit; ++i) {
            standin_clear_journal();
            standin_browser_process_exits(0);
            pump_until([] {
                return !entries_named("Navigate").empty() && !events_named("NavigationCompleted").empty();
            });
            shown_after.push_back(shown_source());
        }
        pump_until([&] { return !entries_named("ExecuteScript").empty(); });
    });
    std::vector<std::string> expected(WebProcessEndings::kDefaultLimit - 1, kSidecarPage);
    expected.push_back(kBootPage);
    EXPECT_EQ(shown_after, expected);
    const auto scripts = entries_named("ExecuteScript");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back()["script"], message_call);
}

// The address the window showed last is the one the history went to.
TEST_F(StandInHostTest, TheAddressMadeAgainIsTheOneTheUserWentBackTo) {
    const std::string second = kSidecarPage + "second";
    run_with_window([&](HWND) {
        ui_->navigate(kSidecarPage);
        ASSERT_TRUE(pump_until([] { return document_shown(kSidecarPage); }));
        standin_clear_journal();
        ASSERT_EQ(standin_page_navigates(to_wide(second).c_str(), TRUE), 0);
        ASSERT_TRUE(pump_until([&] { return document_shown(second); }));
        standin_clear_journal();
        ASSERT_EQ(standin_user_goes_back(), 0);
        ASSERT_TRUE(pump_until([] { return document_shown(kSidecarPage); }));
        standin_clear_journal();
        standin_browser_process_exits(0);
        ASSERT_TRUE(pump_until([] {
            return !events_named("document").empty() && document_shown(kSidecarPage);
        })) << journal_text();
    });
    ASSERT_TRUE(failures_.empty()) << failures_.front();
}

// ---------------------------------------------------------------------------
// A page that does not respond

// The runtime reports a hung page every few seconds while it hangs (here every
// 20 ms): after a few reports the page is loaded again, and one that keeps
// hanging sends the window back to the boot page, by the rule of process
// endings.
TEST_F(StandInHostTest, AHungPageIsLoadedAgainAndAtLastLeftForTheBootPage) {
    const std::string message_call =
        boot::page_function_call(boot::kShowErrorFunction, messages::kPageUnresponsiveRepeatedly);
    std::vector<std::string> shown_after;
    std::vector<std::size_t> reports;
    run_with_window([&](HWND) {
        ui_->navigate(kSidecarPage);
        ASSERT_TRUE(pump_until([] { return document_shown(kSidecarPage); }));
        for (std::size_t i = 0; i < WebProcessEndings::kDefaultLimit; ++i) {
            standin_clear_journal();
            standin_page_hangs(20);
            const bool loaded = pump_until([] { return !events_named("document").empty(); });
            standin_page_hangs(0);
            ASSERT_TRUE(loaded) << journal_text();
            pump_until([] { return !events_named("NavigationCompleted").empty(); });
            reports.push_back(events_named("ProcessFailed").size());
            shown_after.push_back(shown_source());
        }
        pump_until([&] { return !entries_named("ExecuteScript").empty(); });
    });
    std::vector<std::string> expected(WebProcessEndings::kDefaultLimit - 1, kSidecarPage);
    expected.push_back(kBootPage);
    EXPECT_EQ(shown_after, expected);
    for (const std::size_t count : reports) EXPECT_EQ(count, UnresponsiveReports::kDefaultLimit);
    const auto scripts = entries_named("ExecuteScript");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back()["script"], message_call);
}

// ---------------------------------------------------------------------------
// Hidden and minimised windows

// A hidden or minimised window's web view is told it is not visible (it then
// throttles and frees memory) and keeps its size; shown or restored, it is
// visible again, at the window's size.
TEST_F(StandInHostTest, TheWebViewIsVisibleOnlyWithItsWindowAndKeepsItsSizeMinimised) {
    struct Step {
        const char* name;
        std::function<void(HWND)> act;
        bool visible;
    };
    const Step steps[] = {
        {"hidden", [&](HWND) { ui_->hide_window(); }, false},
        {"shown", [&](HWND) { ui_->show_window(); }, true},
        {"minimised", [](HWND window) { ::ShowWindow(window, SW_MINIMIZE); }, false},
        {"restored", [&](HWND) { ui_->restore_window(); }, true},
    };
    struct Seen {
        std::optional<Json> visibility;
        std::vector<Json> bounds;
        RECT client;
    };
    std::vector<Seen> seen;
    std::optional<Json> at_start;
    run_with_window([&](HWND window) {
        const auto first = entries_named("put_IsVisible");
        if (!first.empty()) at_start = first.back();
        for (const Step& step : steps) {
            standin_clear_journal();
            step.act(window);
            pump_posted();
            const auto visibility = entries_named("put_IsVisible");
            seen.push_back({visibility.empty() ? std::nullopt : std::optional<Json>(visibility.back()),
                            entries_named("put_Bounds"), client_rect(window)});
        }
    });
    ASSERT_TRUE(at_start) << "the web view was not told whether it is visible";
    EXPECT_EQ((*at_start)["visible"], (*at_start)["window_visible"]);
    ASSERT_EQ(seen.size(), std::size(steps));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        ASSERT_TRUE(seen[i].visibility);
        EXPECT_EQ((*seen[i].visibility)["visible"], steps[i].visible);
        EXPECT_EQ((*seen[i].visibility)["window_visible"].get<bool>() &&
                      !(*seen[i].visibility)["window_minimised"].get<bool>(),
                  steps[i].visible);
        if (std::string(steps[i].name) == "minimised") {
            EXPECT_TRUE(seen[i].bounds.empty()) << seen[i].bounds.front().dump();
        }
        if (std::string(steps[i].name) == "restored") {
            ASSERT_FALSE(seen[i].bounds.empty());
            EXPECT_EQ(seen[i].bounds.back()["bounds"], json_of(seen[i].client));
        }
    }
}

// ---------------------------------------------------------------------------
// What the runtime asks of its caller

// The runtime works in a single-threaded apartment only; a loop on a thread in
// a multithreaded one cannot make the web view, and says so.
TEST_F(StandInHostTest, ALoopInAMultithreadedApartmentCannotMakeTheWebView) {
    std::thread loop([&] {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ui_ = make_user_interface();
        run_with_window([&](HWND) { pump_until([&] { return !failures_.empty(); }); }, false);
        ui_.reset();
        ::CoUninitialize();
    });
    loop.join();
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0], std::string(messages::kWebView2CreateFailedPrefix) + " (HRESULT 0x80010106)");
    EXPECT_FALSE(events_named("not-single-threaded-apartment").empty());
    ui_ = make_user_interface();
}

// The window's end while the controller is being made aborts it (E_ABORT
// from inside DestroyWindow): nothing is reported, nothing is left.
TEST_F(StandInHostTest, QuittingWhileTheControllerIsMadeLeavesNothing) {
    standin_hold_creation(kStandInHoldController);
    run_with_window(
        [&](HWND) { pump_until([] { return !entries_named("CreateCoreWebView2Controller").empty(); }); },
        false);
    EXPECT_TRUE(failures_.empty());
    EXPECT_FALSE(events_named("controller-aborted").empty()) << journal_text();
    standin_hold_creation(0);  // what waited (aborted already) is dropped in TearDown
}

}  // namespace
}  // namespace zeld::ui::win32
