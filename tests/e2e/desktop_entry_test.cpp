// The installed desktop entry: named after the application identifier (so that a
// desktop matches the window to it), starting the installed program, with icons
// where desktops look for them, and valid by the freedesktop rules.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "boot_support.h"
#include "bootpage/app_config.h"

namespace zeld::e2e {
namespace {

std::map<std::string, std::string> entry_keys(const fs::path& entry) {
    std::map<std::string, std::string> keys;
    for (const std::string& line : lines(read_text(entry))) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(DesktopEntry, IsNamedAfterTheApplicationAndStartsTheInstalledProgram) {
    const fs::path& root = InstalledTree::root();
    ASSERT_FALSE(root.empty()) << "cmake --install of the build failed";
    const std::string id(bootpage::app_config().identity.identifier);
    const fs::path entry = root / "share/applications" / (id + ".desktop");
    ASSERT_TRUE(fs::is_regular_file(entry)) << entry;

    const auto keys = entry_keys(entry);
    EXPECT_EQ(keys.at("Exec"), (root / "zeld").string());
    EXPECT_EQ(::access(keys.at("Exec").c_str(), X_OK), 0) << keys.at("Exec");
    EXPECT_EQ(keys.at("Icon"), id);
    // The launcher hands the launch its startup notification or activation token,
    // with which the window may come to the front.
    EXPECT_TRUE(keys.contains("StartupNotify") && keys.at("StartupNotify") == "true");
    for (const char* icon : {"32x32/apps/", "128x128/apps/"}) {
        EXPECT_TRUE(fs::is_regular_file(root / "share/icons/hicolor" / icon / (id + ".png"))) << icon;
    }
    EXPECT_TRUE(fs::is_regular_file(root / "share/icons/hicolor/scalable/apps" / (id + ".svg")));

    const std::string validation =
        command_output("desktop-file-validate '" + entry.string() + "' 2>&1; echo status=$?");
    EXPECT_EQ(validation, "status=0\n");
}

}  // namespace
}  // namespace zeld::e2e
