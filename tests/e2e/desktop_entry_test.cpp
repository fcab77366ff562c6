// The installed desktop entry: named after the application identifier (so that a
// desktop matches the window to it), starting the installed program, with icons
// where desktops look for them, and valid by the freedesktop rules.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "boot_support.h"
#include "bootpage/app_config.h"
#include "e2e/desktop_entry_keys.h"

namespace zeld::e2e {
namespace {

// The program an Exec value without arguments starts, read as a desktop reads
// it: first the escapes of every string value, then the quoting of an argument
// (inside double quotes a backslash escapes the next character), then "%%".
std::string program_of_exec(const std::string& exec) {
    std::string text;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            text += exec[i];
            continue;
        }
        const char next = exec[++i];
        text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    std::string program;
    if (text.starts_with('"') && text.ends_with('"') && text.size() >= 2) {
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            if (text[i] == '\\' && i + 2 < text.size()) ++i;
            program += text[i];
        }
    } else {
        program = text;
    }
    for (std::size_t at = 0; (at = program.find("%%", at)) != std::string::npos; ++at) program.erase(at, 1);
    return program;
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
    // Found by what it does, and by its product's name.
    EXPECT_EQ(keys.at("GenericName"), "Local Web Application");
    EXPECT_TRUE(keys.at("Keywords").starts_with("Tessaly;")) << keys.at("Keywords");
}

// A prefix with characters that a desktop's reading of Exec gives a meaning of
// their own (a space splits arguments, "%" starts a field code, "$" is escaped
// inside quotes): the entry still starts the installed program there. (CMake's
// install cannot take a prefix with a double quote or a backslash;
// desktop_exec_test.cmake covers those.)
TEST(DesktopEntry, StartsTheProgramFromAPrefixWithReservedCharacters) {
    const fs::path prefix =
        fs::temp_directory_path() / ("zeld e2e (dist) $HOME 100% " + std::to_string(::getpid()));
    fs::remove_all(prefix);
    const std::string install = std::string(ZELD_CMAKE_COMMAND) + " --install '" + ZELD_BINARY_DIR +
                                "' --prefix '" + prefix.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    const std::string id(bootpage::app_config().identity.identifier);
    const fs::path entry = prefix / "share/applications" / (id + ".desktop");

    const std::string exec = entry_keys(entry).at("Exec");
    EXPECT_TRUE(exec.starts_with('"')) << exec;
    EXPECT_EQ(program_of_exec(exec), (prefix / "zeld").string()) << exec;
    EXPECT_EQ(command_output("desktop-file-validate '" + entry.string() + "' 2>&1; echo status=$?"),
              "status=0\n");
    fs::remove_all(prefix);
}

}  // namespace
}  // namespace zeld::e2e
