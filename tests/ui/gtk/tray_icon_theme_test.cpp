// Where a panel finds the tray icon by name: the icon theme folder beside the
// program holds the name's icons or not, and its larger images by size.

#include "ui/gtk/tray_icon_theme.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace zeld::ui::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "com.example.app";

class TrayIconTheme : public ::testing::Test {
protected:
    // make_temp_dir returns a bare path that nothing owns, so the fixture removes the folder
    // itself. It is no error if the folder is already gone.
    void TearDown() override { fs::remove_all(folder_); }

    // Makes the parent folders first, since an ofstream does not create them. The content is no
    // real image, so these tests hold only while the lookup goes by path and name.
    void add(const std::string& relative) {
        const fs::path file = folder_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "image";
    }

    // GoogleTest builds a new fixture for each test, so each gets its own folder.
    const fs::path folder_ = testing_support::make_temp_dir("zeld-icons-");
};

TEST_F(TrayIconTheme, TheFolderBesideTheProgramIsItsShareIcons) {
    EXPECT_EQ(icon_folder_beside("/opt/zeld"), fs::path("/opt/zeld/share/icons"));
}

TEST_F(TrayIconTheme, HoldsTheNameOnlyWithAnImageOfItInTheHicolorApps) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool holds;
    };
    const std::string png = std::string(kName) + ".png";
    const Case cases[] = {
        {"no folder", {}, false},
        {"a sized PNG", {"hicolor/32x32/apps/" + png}, true},
        {"a scalable SVG", {"hicolor/scalable/apps/" + std::string(kName) + ".svg"}, true},
        {"another name", {"hicolor/32x32/apps/org.other.png"}, false},
        {"another theme", {"Adwaita/32x32/apps/" + png}, false},
        {"outside apps", {"hicolor/32x32/devices/" + png}, false},
        {"directly in the folder", {png}, false},
    };
    for (const Case& c : cases) {
        // The rows share one folder, so it is emptied first; a file left from an earlier row could
        // make a later one hold the name.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const auto& file : c.files) add(file);
        EXPECT_EQ(holds_icon(folder_, kName), c.holds) << c.name;
    }
    EXPECT_FALSE(holds_icon(folder_ / "missing", kName));
    EXPECT_FALSE(holds_icon(folder_, ""));
}

TEST_F(TrayIconTheme, LargerImagesAreThePngsAboveTheSizeSmallestFirst) {
    const std::string png = std::string(kName) + ".png";
    // Only 128x128 and 256x256 are expected: 32x32 is not above the limit of 32, and 64x32 is left
    // out although its width is.
    for (const char* size : {"256x256", "32x32", "128x128", "16x16", "64x32"}) {
        add(std::string("hicolor/") + size + "/apps/" + png);
    }
    // Neither another name's PNG nor the name's own SVG may appear in the list.
    add("hicolor/48x48/apps/org.other.png");
    add("hicolor/scalable/apps/" + std::string(kName) + ".svg");
    const std::vector<fs::path> expected = {folder_ / "hicolor/128x128/apps" / png,
                                            folder_ / "hicolor/256x256/apps" / png};
    EXPECT_EQ(larger_icon_images(folder_, kName, 32), expected);
    // The largest size is not larger than itself, so nothing is left.
    EXPECT_TRUE(larger_icon_images(folder_, kName, 256).empty());
}

}  // namespace
}  // namespace zeld::ui::gtk
