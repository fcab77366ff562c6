// The application file's web-view policy in the installed zeld with a real
// sidecar: zeld's own application file asks where to save a download, so the
// page's attachment brings up the save dialog and nothing is written until the
// user chooses (WebKit alone writes it into the home folder without a word).

#include <signal.h>

#include <string>

#include "boot_support.h"

namespace zeld::e2e {
namespace {

using PagePolicy = BootTest;

// Every file below `folder` whose name starts with `prefix`.
std::vector<fs::path> files_named(const fs::path& folder, std::string_view prefix) {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    }
    return found;
}

TEST_F(PagePolicy, ADownloadAsksWhereToSaveAndWritesNothingBeforeTheUserChooses) {
    // The user's home and folders of the test's own, with a Downloads folder.
    const fs::path user_home = dir_ / "user-home";
    fs::create_directories(user_home / ".config");
    fs::create_directories(user_home / "Downloads");
    write_file(user_home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    Shell& shell =
        start(with_entry("download-sidecar.js", {{"HOME", user_home.string()},
                                                 {"XDG_CONFIG_HOME", (user_home / ".config").string()},
                                                 {"XDG_DATA_HOME", (user_home / ".local/share").string()},
                                                 {"XDG_CACHE_HOME", (user_home / ".cache").string()}}));
    const std::string title(messages::kSaveDownloadTitle);
    std::string dialog;
    EXPECT_TRUE(wait_until(
        [&] {
            const auto found = lines(command_output("xdotool search --name '^" + title + "$' 2>/dev/null"));
            dialog = found.empty() ? std::string() : found.front();
            return !dialog.empty();
        },
        40s))
        << "no save dialog; " << shell.stderr_text();
    EXPECT_TRUE(files_named(user_home, "report").empty()) << files_named(user_home, "report").front();
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0);
}

}  // namespace
}  // namespace zeld::e2e
