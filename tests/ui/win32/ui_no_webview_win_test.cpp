// A build without the WebView2 SDK has no web view: the main window cannot be
// made, and the failure says why.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/messages.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "ui/user_interface.h"
#include "ui/win32/ui_backend.h"

namespace zeld::ui::win32 {
namespace {

TEST(UserInterfaceWithoutWebViewTest, TheMainWindowFailsNamingTheMissingWebView) {
    const std::filesystem::path home = testing_support::make_temp_dir("zeld-no-webview-");
    const testing_support::EnvGuard home_guard("ZEL_HOME", home.string());
    const auto ui = make_user_interface();
    std::expected<void, std::string> created;
    bool window_left = true;
    backend_support::run_loop(*ui, {}, [&] {
        created = ui->create_main_window(backend_support::main_entry());
        window_left = ui->has_main_window() || ::FindWindowW(L"zeld.main", nullptr) != nullptr;
        ui->quit();
    });
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), messages::kNoWebView);
    EXPECT_FALSE(window_left);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace zeld::ui::win32
