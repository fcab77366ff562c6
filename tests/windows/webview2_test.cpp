// WebView2Loader.dll of the restored WebView2 SDK, loaded the way zeld.exe loads
// it: from a given folder by full path. The build puts the DLL beside this
// program. Wine has no WebView2 runtime, so no environment is created here.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "support/temp_dir.h"
#include "ui/win32/webview2/loader.h"

namespace zeld::ui::win32 {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() : path_(testing_support::make_temp_dir("zeld-webview2-")) {}
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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

}  // namespace
}  // namespace zeld::ui::win32
