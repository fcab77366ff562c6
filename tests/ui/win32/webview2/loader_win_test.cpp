// WebView2Loader.dll of the restored WebView2 SDK, loaded the way zeld.exe loads
// it: from a given folder by full path, and the user interface's main window
// with the WebView2 host. The build puts the DLL beside this program. Wine has
// no WebView2 runtime, so no environment is created here: the host reports why,
// and the window itself is there to be driven.

#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootpage/app_config.h"
#include "core/messages.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "ui/user_interface.h"
#include "ui/win32/ui_backend.h"
#include "ui/win32/webview2/loader.h"

namespace zeld::ui::win32 {
namespace {

namespace fs = std::filesystem;

// Where the web view keeps its profile: %LOCALAPPDATA%\<identifier>.
fs::path local_profile_folder() {
    PWSTR local = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    const fs::path folder = fs::path(local) / std::string(bootpage::app_config().identity.identifier);
    ::CoTaskMemFree(local);
    return folder;
}

using testing_support::TempDir;

fs::path system_folder() {
    wchar_t folder[MAX_PATH] = {};
    ::GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

TEST(WebView2LoaderTest, FindsTheEnvironmentFactoryInTheLoaderBesideTheProgram) {
    ASSERT_TRUE(fs::exists(program_folder() / kWebView2LoaderFile));
    auto loader = WebView2Loader::load(program_folder());
    ASSERT_TRUE(loader) << loader.error();
    EXPECT_NE(loader->create_environment(), nullptr);
}

TEST(WebView2LoaderTest, ReportsAFolderWithoutAUsableLoader) {
    struct Case {
        const char* name;
        std::optional<fs::path> copied_as_loader;  // a file put into the folder under the loader's name
        std::string_view expected_start;
    };
    const Case cases[] = {
        {"no loader", std::nullopt, messages::kWebView2LoaderFailedPrefix},
        {"not a DLL", fs::path(ZELD_SOURCE_DIR) / "config" / "zeld.manifest",
         messages::kWebView2LoaderFailedPrefix},
        {"another DLL", system_folder() / "version.dll", messages::kWebView2LoaderNoEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        if (c.copied_as_loader) fs::copy_file(*c.copied_as_loader, folder.path() / kWebView2LoaderFile);
        const auto loader = WebView2Loader::load(folder.path());
        ASSERT_FALSE(loader);
        EXPECT_TRUE(loader.error().starts_with(c.expected_start)) << loader.error();
    }
}

// The program's folder and the current folder both hold a loader; an empty given
// folder still means no loader.
TEST(WebView2LoaderTest, LoadsOnlyFromTheGivenFolder) {
    TempDir empty;
    const fs::path previous = fs::current_path();
    fs::current_path(program_folder());
    const auto loader = WebView2Loader::load(empty.path());
    fs::current_path(previous);
    EXPECT_FALSE(loader);
}

using backend_support::backend;
using backend_support::main_entry;
using backend_support::run_loop;

// The main window of a user interface whose web view is being made, in a data
// home of the test's own.
class UserInterfaceWindowTest : public testing::Test {
protected:
    // Runs the loop: `body` gets the main window (and the tray icon first when
    // `with_tray`); the loop ends when the body quits or the web view fails.
    void run_with_window(bool with_tray, const std::function<void(HWND window)>& body) {
        ShellHandlers handlers;
        handlers.failed = [this](std::string_view message) {
            failures_.emplace_back(message);
            ui_->quit();
        };
        handlers.tray_menu = [this](std::string_view id) { tray_choices_.emplace_back(id); };
        const auto status = run_loop(*ui_, std::move(handlers), [&] {
            if (with_tray) {
                const auto tray = ui_->create_tray();
                ASSERT_TRUE(tray) << tray.error();
            }
            const auto created = ui_->create_main_window(main_entry());
            ASSERT_TRUE(created) << created.error();
            ASSERT_TRUE(ui_->has_main_window());
            body(backend(*ui_).main_window_handle());
        });
        ASSERT_TRUE(status) << status.error();
    }

    TempDir home_;
    testing_support::EnvGuard home_guard_{"ZEL_HOME", home_.path().string()};
    std::unique_ptr<UserInterface> ui_ = make_user_interface();
    std::vector<std::string> failures_;
    std::vector<std::string> tray_choices_;
};

TEST_F(UserInterfaceWindowTest, WithoutARuntimeTheWindowIsMadeAndTheWebViewFailureReported) {
    std::wstring title(256, L'\0');
    bool visible = false;
    bool failed_during_creation = true;
    run_with_window(true, [&](HWND window) {
        title.resize(::GetWindowTextW(window, title.data(), static_cast<int>(title.size())));
        visible = ::IsWindowVisible(window) && ::GetForegroundWindow() == window;
        failed_during_creation = !failures_.empty();
    });
    EXPECT_EQ(title, L"Tessaly Desktop (Unofficial)");
    EXPECT_TRUE(visible);
    EXPECT_FALSE(failed_during_creation);  // reported from the loop, later
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_TRUE(failures_[0].starts_with(messages::kWebView2RuntimeMissingPrefix)) << failures_[0];
    EXPECT_NE(failures_[0].find("HRESULT 0x"), std::string::npos) << failures_[0];
    // The profile is the web view's own, outside the data home.
    EXPECT_TRUE(fs::is_directory(local_profile_folder()));
    EXPECT_TRUE(fs::is_empty(home_.path())) << "something was made in the data home";
}

TEST_F(UserInterfaceWindowTest, ClosingHidesWithATrayIconAndMinimisesWithout) {
    struct Case {
        const char* name;
        bool with_tray;
        bool visible_after_close;
        bool minimised_after_close;
    };
    const Case cases[] = {
        {"with a tray icon", true, false, false},
        {"without a tray icon", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_ = make_user_interface();
        bool visible = false;
        bool minimised = false;
        bool still_there = false;
        run_with_window(c.with_tray, [&](HWND window) {
            ::SendMessageW(window, WM_CLOSE, 0, 0);
            visible = ::IsWindowVisible(window);
            minimised = ::IsIconic(window);
            still_there = ::IsWindow(window);
            ui_->quit();
        });
        EXPECT_TRUE(still_there);
        EXPECT_EQ(visible, c.visible_after_close);
        EXPECT_EQ(minimised, c.minimised_after_close);
    }
}

// The shell's "show" is restore, show and focus; each call does its own part.
TEST_F(UserInterfaceWindowTest, ShowRestoreAndFocusEachDoTheirPart) {
    struct Observed {
        bool visible;
        bool minimised;
        bool foreground;
    };
    std::vector<Observed> seen;
    std::vector<Observed> after_tray_click;
    run_with_window(true, [&](HWND window) {
        const auto observe = [&] {
            return Observed{::IsWindowVisible(window) != FALSE, ::IsIconic(window) != FALSE,
                            ::GetForegroundWindow() == window};
        };
        ::ShowWindow(window, SW_MINIMIZE);
        ui_->hide_window();
        seen.push_back(observe());  // hidden, minimised
        ui_->show_window();
        seen.push_back(observe());  // shown, still minimised
        ui_->restore_window();
        seen.push_back(observe());  // restored
        ui_->hide_window();
        ::SetForegroundWindow(::GetDesktopWindow());
        ui_->show_window();
        ui_->focus_window();
        seen.push_back(observe());  // shown and focused
        ::ShowWindow(window, SW_MINIMIZE);
        ui_->hide_window();
        backend_support::send_tray_event(backend(*ui_).tray_window_handle(), WM_LBUTTONUP);
        after_tray_click.push_back(observe());
        ui_->quit();
    });
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[0].visible);
    EXPECT_TRUE(seen[1].visible);
    EXPECT_TRUE(seen[1].minimised);
    EXPECT_TRUE(seen[2].visible);
    EXPECT_FALSE(seen[2].minimised);
    EXPECT_TRUE(seen[3].visible);
    EXPECT_TRUE(seen[3].foreground);
    ASSERT_EQ(after_tray_click.size(), 1u);
    EXPECT_TRUE(after_tray_click[0].visible);
    EXPECT_FALSE(after_tray_click[0].minimised);
    EXPECT_TRUE(after_tray_click[0].foreground);
    EXPECT_TRUE(tray_choices_.empty());
}

TEST_F(UserInterfaceWindowTest, ASecondMainWindowIsRefused) {
    std::expected<void, std::string> second;
    run_with_window(false, [&](HWND) {
        second = ui_->create_main_window(main_entry());
        ui_->quit();
    });
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), messages::with_prefix(messages::kWindowExistsPrefix, main_entry().label));
}

// Before the web view exists the address asked for last is the one it loads.
TEST_F(UserInterfaceWindowTest, TheStartAddressIsTheBootPageOnItsOrigin) {
    std::vector<std::string> addresses;
    run_with_window(false, [&](HWND) {
        addresses.push_back(ui_->current_url());
        ui_->navigate("http://127.0.0.1:4000/");
        addresses.push_back(ui_->current_url());
        ui_->evaluate_script("window.x = 1");  // waits for a page that never comes, harmless
        ui_->quit();
    });
    EXPECT_EQ(addresses,
              (std::vector<std::string>{"https://zeld.localhost/index.html", "http://127.0.0.1:4000/"}));
}

}  // namespace
}  // namespace zeld::ui::win32
