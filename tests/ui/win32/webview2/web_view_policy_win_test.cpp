// The application file's web-view policy on WebView2, against the stand-in
// runtime: the Settings the host sets (DevTools, the browser's keys, swipe
// navigation, the status bar), downloads asked for or saved under a free name in
// the Downloads folder, permission requests per kind, and the context menu
// without the browser's items. Through the shell's own window with zeld's
// application file, and on a web view of the test's own for other policies.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bootpage/app_config.h"
#include "platform/windows_support_win.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "ui/user_interface.h"
#include "ui/web_view_policy.h"
#include "ui/win32/ui_backend.h"
#include "ui/win32/webview2/com.h"
#include "ui/win32/webview2/standin/journal.h"
#include "ui/win32/webview2/standin/standin.h"
#include "ui/win32/webview2/web_view_policy.h"

namespace zeld::ui::win32 {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using bootpage::DownloadPolicy;
using bootpage::PermissionPolicy;
using platform::win::to_utf8;
using testing_support::pump_until;
using testing_support::standin_journal;

constexpr wchar_t kPage[] = L"http://127.0.0.1:4000/";

std::vector<Json> named(std::string_view name, const char* kind = "call") {
    return testing_support::standin_entries_named(name, kind);
}

// The value the host put last into the setting `name`; none when it put none.
std::optional<bool> setting(std::string_view name) {
    // The last entry wins, so a value put by an earlier case is still found here until the journal
    // is cleared. Tests that compare several cases clear it before each one.
    const auto puts = named("put_" + std::string(name));
    if (puts.empty()) return std::nullopt;
    return puts.back()["value"].get<bool>();
}

// The permissions are mixed on purpose of the comparison: camera is allowed where microphone is
// denied, so an answer taken from the wrong field shows up. The dev_tools field stays false, since
// apply() passes DevTools as an argument of its own.
bootpage::WebViewPolicy test_policy(DownloadPolicy downloads, bool extras) {
    return {.downloads = downloads,
            .notifications = PermissionPolicy::Ask,
            .clipboard = PermissionPolicy::Allow,
            .geolocation = PermissionPolicy::Deny,
            .camera = PermissionPolicy::Allow,
            .microphone = PermissionPolicy::Deny,
            .other = PermissionPolicy::Deny,
            .dev_tools = false,
            .browser_extras = extras};
}

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                     ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;

// A web view of the stand-in's in a window of the test's own, with `policy` applied.
class PolicyOnStandIn : public testing::Test {
protected:
    // Builds the chain in the order the runtime demands: environment, then controller for the
    // window, then the web view from the controller. Both creations report through a completion
    // handler, so each is awaited by pumping messages before the next step uses its result.
    void SetUp() override {
        // The runtime works in a single-threaded apartment only, as the shell's loop does.
        apartment_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        standin_clear_journal();
        standin_fail_creation(kStandInNoFailure, S_OK);
        // STATIC is a system class, so no class needs registering. The window is never shown; it
        // serves as the controller's parent and as the owner that the save dialog should be given.
        window_ = ::CreateWindowExW(0, L"STATIC", L"policy", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                                    nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // The handler ignores the HRESULT: a failed creation that hands over no environment leaves
        // environment_ empty, and the wait below then fails the test. The argument is only lent
        // for the call, so the fixture keeps a reference of its own.
        auto made = EnvironmentCompleted::make([this](HRESULT, ICoreWebView2Environment* environment) {
            environment_ = Com<ICoreWebView2Environment>::share(environment);
            return S_OK;
        });
        ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, folder_.c_str(), nullptr, made.get()),
                  S_OK);
        ASSERT_TRUE(pump_until([&] { return static_cast<bool>(environment_); }));
        auto controlled = ControllerCompleted::make([this](HRESULT, ICoreWebView2Controller* controller) {
            controller_ = Com<ICoreWebView2Controller>::share(controller);
            return S_OK;
        });
        ASSERT_EQ(environment_->CreateCoreWebView2Controller(window_, controlled.get()), S_OK);
        ASSERT_TRUE(pump_until([&] { return static_cast<bool>(controller_); }));
        ASSERT_EQ(controller_->get_CoreWebView2(web_view_.put()), S_OK);
    }

    // Undoes SetUp() backwards: the controller is closed before its references go, and COM is left
    // only after every runtime object was released. The context menu test also calls this between
    // its cases, so it must leave the fixture ready for another SetUp().
    void TearDown() override {
        if (controller_) controller_->Close();
        web_view_.reset();
        controller_.reset();
        environment_.reset();
        standin_discard_pending();
        if (window_) ::DestroyWindow(window_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        // Only a successful CoInitializeEx may be balanced, and only once; clearing the flag keeps
        // a later TearDown() from doing it again.
        if (apartment_) ::CoUninitialize();
        apartment_ = false;
        // Counted last, when the fixture holds no reference any more: whatever is still alive is
        // held by the host's handlers or by an answer that was never finished.
        EXPECT_EQ(standin_live_objects(), 0) << "runtime objects the host did not release";
    }

    // Applies the policy with a save dialog that answers at once from chosen_ and records each
    // suggested path in asked_. The callback captures the fixture, so it must not be called after
    // the test.
    void apply(const bootpage::WebViewPolicy& policy, bool dev_tools = false) {
        apply_web_view_policy(web_view_.get(), window_, policy, dev_tools,
                              [this](HWND owner, const fs::path& suggested, SavePathAnswer answer) {
                                  EXPECT_EQ(owner, window_);
                                  asked_.push_back(suggested);
                                  answer(chosen_);
                              });
    }

    // Doubles as the runtime's user data folder and as the folder the suggested downloads point
    // into.
    fs::path folder_ = testing_support::make_temp_dir("zeld-policy-");
    HWND window_ = nullptr;
    bool apartment_ = false;
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> web_view_;
    std::vector<fs::path> asked_;
    // The dialog's answer; empty means that the user cancelled.
    std::optional<fs::path> chosen_;
};

TEST_F(PolicyOnStandIn, TheSettingsFollowTheBrowserExtrasAndDevTools) {
    struct Case {
        bool extras;
        bool dev_tools;
    };
    // The extras move three settings together while DevTools follow their own argument: {false,
    // true} expects DevTools on and the other three off.
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.extras) + " " + std::to_string(c.dev_tools));
        standin_clear_journal();
        apply(test_policy(DownloadPolicy::Ask, c.extras), c.dev_tools);
        // The comparison is with an optional, so a setting the host never put fails here even
        // where false is expected.
        EXPECT_EQ(setting("AreDevToolsEnabled"), c.dev_tools);
        EXPECT_EQ(setting("AreBrowserAcceleratorKeysEnabled"), c.extras);
        EXPECT_EQ(setting("IsSwipeNavigationEnabled"), c.extras);
        EXPECT_EQ(setting("IsStatusBarEnabled"), c.extras);
        // The menu itself stays on in every case; unwanted items are taken out when it opens, as
        // the context menu test below checks.
        EXPECT_EQ(setting("AreDefaultContextMenusEnabled"), true);
    }
}

TEST_F(PolicyOnStandIn, ADownloadIntoTheDownloadsFolderNeverTakesATakenName) {
    apply(test_policy(DownloadPolicy::DownloadsFolder, false));
    // With report.txt and report (1).txt both taken, the first free name is report (2).txt.
    std::ofstream(folder_ / "report.txt") << "the user's own";
    std::ofstream(folder_ / "report (1).txt") << "the user's own too";
    const fs::path suggested = folder_ / "report.txt";
    // Zero means that no download is left waiting: the host settles the path within the event,
    // without a dialog.
    ASSERT_EQ(standin_page_downloads(L"http://127.0.0.1:4000/report", suggested.c_str()), 0);
    const auto downloads = named("DownloadStarting", "event");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0]["result_file_path"], to_utf8((folder_ / "report (2).txt").wstring()));
    EXPECT_FALSE(downloads[0]["cancel"]);
    EXPECT_FALSE(downloads[0]["handled"]) << "the runtime's download flyout says where it went";
    EXPECT_TRUE(asked_.empty());
}

TEST_F(PolicyOnStandIn, AskingSavesWhereTheUserChoseOrCancels) {
    apply(test_policy(DownloadPolicy::Ask, false));
    const fs::path suggested = folder_ / "report.txt";
    for (const bool chooses : {true, false}) {
        SCOPED_TRACE(chooses ? "chosen" : "cancelled");
        standin_clear_journal();
        asked_.clear();
        chosen_ = chooses ? std::optional(folder_ / "elsewhere.txt") : std::nullopt;
        // One download is left waiting, because the answer comes later from the message loop. A
        // modal dialog inside the event would run a nested loop within the runtime's own call.
        ASSERT_EQ(standin_page_downloads(L"http://127.0.0.1:4000/report", suggested.c_str()), 1)
            << "the host did not wait for the dialog";
        EXPECT_TRUE(asked_.empty()) << "the dialog ran inside the runtime's event";
        // The journal gets the download's entry only once the host has answered, so this wait also
        // covers the dialog.
        ASSERT_TRUE(pump_until([] { return !named("DownloadStarting", "event").empty(); }));
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_EQ(asked_[0], suggested);
        const Json download = named("DownloadStarting", "event").front();
        EXPECT_EQ(download["cancel"], !chooses);
        if (chooses) {
            EXPECT_EQ(download["result_file_path"], to_utf8((folder_ / "elsewhere.txt").wstring()));
        }
    }
}

TEST_F(PolicyOnStandIn, PermissionRequestsFollowThePolicyKindByKind) {
    apply(test_policy(DownloadPolicy::Ask, false));
    struct Case {
        COREWEBVIEW2_PERMISSION_KIND kind;
        COREWEBVIEW2_PERMISSION_STATE state;
    };
    // The last three kinds have no field of their own in the policy and fall to its "other" value,
    // here Deny, even the kind the runtime itself calls unknown.
    const Case cases[] = {
        {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},  // the runtime asks
        {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, COREWEBVIEW2_PERMISSION_STATE_DENY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(standin_page_requests_permission(c.kind, kPage, 1), c.state) << static_cast<int>(c.kind);
}

TEST_F(PolicyOnStandIn, TheContextMenuLosesTheBrowsersItemsUnlessTheyAreKept) {
    struct Case {
        bool extras;
        bool dev_tools;
        Json left;
    };
    // A "-" is a separator. Without extras, back, forward, reload, saveAs, print and share go,
    // along with separators left at an edge or doubled: with DevTools on, the two around the
    // removed saveAs group become the single one before inspectElement.
    const wchar_t* menu = L"back,forward,reload,-,cut,copy,paste,-,saveAs,print,share,-,inspectElement";
    const Case cases[] = {
        {false, false, {"cut", "copy", "paste"}},
        {false, true, {"cut", "copy", "paste", "-", "inspectElement"}},
        {true,
         true,
         {"back", "forward", "reload", "-", "cut", "copy", "paste", "-", "saveAs", "print", "share", "-",
          "inspectElement"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.extras) + " " + std::to_string(c.dev_tools));
        // Each case needs a fresh web view: applying a policy adds event handlers, and one from an
        // earlier case would still filter the menu. SetUp() also clears the journal, which the
        // count of one menu relies on.
        TearDown();
        SetUp();
        apply(test_policy(DownloadPolicy::Ask, c.extras), c.dev_tools);
        standin_page_opens_context_menu(menu);
        const auto menus = named("ContextMenuRequested", "event");
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0]["items"], c.left);
    }
}

// The shell's own window, with zeld's application file (no DevTools, no browser
// extras) and the app author's switch.
TEST(PolicyInTheShell, ZeldsOwnWindowSetsItsSettingsBeforeItLoadsAnything) {
    for (const bool switch_on : {false, true}) {
        SCOPED_TRACE(switch_on ? "ZEL_DEVTOOLS=1" : "no switch");
        standin_clear_journal();
        // Set before the shell is made. The turn without the switch passes no value, so that a
        // variable set in the tester's environment does not decide the result.
        testing_support::EnvGuard devtools(std::string(kDevToolsVariable),
                                           switch_on ? std::optional<std::string>("1") : std::nullopt);
        const fs::path home = testing_support::make_temp_dir("zeld-policy-home-");
        testing_support::EnvGuard home_guard("ZEL_HOME", home.string());
        auto ui = make_user_interface();
        ShellHandlers handlers;
        // Ends the loop on a failure, so the test reports the message and does not go on waiting
        // for a page.
        handlers.failed = [&](std::string_view message) {
            ADD_FAILURE() << message;
            ui->quit();
        };
        handlers.navigation = [](std::string_view, NavigationCause) { return NavigationDecision::Allow; };
        handlers.open_in_browser = [](std::string_view) {};
        handlers.page_command = [](std::string_view) { return std::expected<void, std::string>(); };
        const auto status = backend_support::run_loop(*ui, std::move(handlers), [&] {
            EXPECT_TRUE(ui->create_main_window(backend_support::main_entry()));
            // The first Navigate call is the sign that the settings and handlers must already be
            // in place; only then is the loop told to quit.
            EXPECT_TRUE(pump_until([] { return !named("Navigate").empty(); }));
            ui->quit();
        });
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(setting("AreDevToolsEnabled"), switch_on);
        EXPECT_EQ(setting("AreBrowserAcceleratorKeysEnabled"), false);
        EXPECT_EQ(setting("IsSwipeNavigationEnabled"), false);
        EXPECT_EQ(setting("IsStatusBarEnabled"), false);
        // Before the first address loads, with every handler of the policy.
        std::vector<std::string> calls;
        // Keeps only the host's calls, in the order they were made; the order is what the checks
        // below compare.
        for (const Json& entry : standin_journal())
            if (entry.contains("call")) calls.push_back(entry["call"]);
        // The search below stops at this position, so a handler added only after the first
        // Navigate counts as missing.
        const auto first_navigation = std::find(calls.begin(), calls.end(), "Navigate");
        for (const char* before :
             {"put_AreDevToolsEnabled", "put_AreBrowserAcceleratorKeysEnabled", "add_DownloadStarting",
              "add_PermissionRequested", "add_ContextMenuRequested"})
            EXPECT_NE(std::find(calls.begin(), first_navigation, before), first_navigation) << before;
        standin_discard_pending();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
}

}  // namespace
}  // namespace zeld::ui::win32
