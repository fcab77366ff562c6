/*
 * Checks how the shell derives its folders from the environment, the executable's place and the
 * state file. Environment values are tested first, because the home folders build on the same
 * rules for unset, empty and invalid text. The workspace tests then go down the order of choice:
 * override, remembered folder, Documents, and last the home itself. Tests set variables through
 * guards and work in temporary folders, so the machine's real home does not influence the results.
 */
#include "paths/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "test_support.h"

namespace zeld::paths {
namespace {

using test::EnvGuard;
using test::TempDir;
using test::write_file;
constexpr auto kUnset = std::nullopt;

// A variable of the test's own, so no setting that the process depends on is disturbed.
constexpr const char* kProbe = "ZELD_PATHS_TEST_PROBE";

// An absent value means that the variable is unset, and an absent result means that the function
// returns nothing.
struct EnvCase {
    const char* label;
    std::optional<std::string> value;
    std::optional<std::string> text;       // env_text
    std::optional<std::string> override_;  // env_override
};

// The two functions differ only on the empty string, which env_text keeps and env_override treats
// as unset. Invalid UTF-8 is dropped whole by both, never repaired: F4 90 80 80 would decode to
// U+110000, one past the last code point, and ED A0 80 to the surrogate U+D800.
TEST(EnvironmentValues, TextAndOverrideRules) {
    const std::vector<EnvCase> cases = {
        {"unset", kUnset, kUnset, kUnset},
        {"empty", "", "", kUnset},
        {"ascii", "/home/u", "/home/u", "/home/u"},
        {"non-ascii", "/home/J\xC3\xBCrgen/\xE2\x82\xAC\xF0\x9F\x98\x80",
         "/home/J\xC3\xBCrgen/\xE2\x82\xAC\xF0\x9F\x98\x80",
         "/home/J\xC3\xBCrgen/\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray continuation byte", "/home/\x80", kUnset, kUnset},
        {"latin-1 byte", "/home/J\xFCrgen", kUnset, kUnset},
        {"overlong slash", "/home/\xC0\xAF", kUnset, kUnset},
        {"surrogate", "/home/\xED\xA0\x80", kUnset, kUnset},
        {"above U+10FFFF", "/home/\xF4\x90\x80\x80", kUnset, kUnset},
        {"truncated sequence", "/home/\xE2\x82", kUnset, kUnset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EnvGuard guard(kProbe, c.value);
        EXPECT_EQ(env_text(kProbe), c.text);
        EXPECT_EQ(env_override(kProbe), c.override_);
    }
}

struct HomeCase {
    const char* label;
    std::optional<std::string> zel_home;
    std::optional<std::string> home;
    std::optional<std::string> userprofile;
    std::string user_home;
    std::string data_home;
};

// HOME is taken even when empty, so the data home becomes the relative ".zel"; only an unset or
// invalid HOME leads on to USERPROFILE and then to ".". ZEL_HOME is stricter, as an empty value
// there falls back to the user home. It changes the data home and leaves the user home alone.
TEST(HomeFolders, EnvironmentDecidesUserAndDataHome) {
    const std::vector<HomeCase> cases = {
        {"HOME wins", kUnset, "/home/u", "/profile", "/home/u", "/home/u/.zel"},
        {"empty HOME is used unchanged", kUnset, "", "/profile", "", ".zel"},
        {"USERPROFILE without HOME", kUnset, kUnset, "/profile", "/profile", "/profile/.zel"},
        {"invalid HOME counts as unset", kUnset, "/home/\xFF", "/profile", "/profile", "/profile/.zel"},
        {"neither", kUnset, kUnset, kUnset, ".", "./.zel"},
        {"ZEL_HOME overrides", "/data/zel", "/home/u", kUnset, "/home/u", "/data/zel"},
        {"ZEL_HOME used unchanged", "relative//x/", "/home/u", kUnset, "/home/u", "relative//x/"},
        {"empty ZEL_HOME counts as unset", "", "/home/u", kUnset, "/home/u", "/home/u/.zel"},
        {"invalid ZEL_HOME counts as unset", "/data/\xC3", "/home/u", kUnset, "/home/u", "/home/u/.zel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EnvGuard zel_home("ZEL_HOME", c.zel_home);
        EnvGuard home("HOME", c.home);
        EnvGuard profile("USERPROFILE", c.userprofile);
        // Compared as strings because path equality ignores repeated separators: "relative//x/"
        // and "relative/x/" are equal as paths, which would hide a value that was tidied up.
        EXPECT_EQ(user_home_dir().string(), c.user_home);
        EXPECT_EQ(data_home_dir(".zel").string(), c.data_home);
    }
}

struct RootsCase {
    const char* executable;
    std::vector<std::string> roots;
};

// The executable's folder comes first, followed by its "resources" subfolder. When that folder is
// named exactly "MacOS", its sibling "Resources" goes in front of both; the lower-case "macos" row
// shows that case matters. A bare "zeld" has an empty folder and still yields two roots, whereas
// "/" and "" name no file and yield none.
TEST(ResourceRoots, FollowTheExecutableFolder) {
    const std::vector<RootsCase> cases = {
        {"/opt/zeld/zeld", {"/opt/zeld", "/opt/zeld/resources"}},
        {"/Apps/Zeld.app/Contents/MacOS/zeld",
         {"/Apps/Zeld.app/Contents/Resources", "/Apps/Zeld.app/Contents/MacOS",
          "/Apps/Zeld.app/Contents/MacOS/resources"}},
        {"/Apps/Zeld.app/Contents/macos/zeld",
         {"/Apps/Zeld.app/Contents/macos", "/Apps/Zeld.app/Contents/macos/resources"}},
        {"MacOS/zeld", {"Resources", "MacOS", "MacOS/resources"}},
        {"/zeld", {"/", "/resources"}},
        {"zeld", {"", "resources"}},
        {"/", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        std::vector<std::string> roots;
        for (const auto& root : resource_roots(c.executable)) roots.push_back(root.string());
        EXPECT_EQ(roots, c.roots);
    }
}

// A home folder with a data home inside it, and ZEL_WORKSPACE unset.
class WorkspaceTest : public ::testing::Test {
protected:
    // The data home has to exist before a test writes a state file into it.
    WorkspaceTest() { std::filesystem::create_directories(data_home()); }

    std::filesystem::path home() const { return temp_.path(); }
    std::filesystem::path data_home() const { return temp_ / ".zel"; }
    std::filesystem::path documents() const { return temp_ / "Documents"; }
    std::filesystem::path state_file() const { return data_home() / "desktop-state.json"; }

    TempDir temp_;
    // Uses temp_, so temp_ must stay declared above it: members are initialised in the order of
    // declaration.
    EnvGuard home_{"HOME", temp_.path().string()};
    EnvGuard workspace_{"ZEL_WORKSPACE", kUnset};
};

TEST_F(WorkspaceTest, OverrideIsReturnedUnchangedEvenWhenMissing) {
    std::filesystem::create_directories(documents());
    // Both the remembered folder and Documents are usable here, so the result can only come from
    // the override.
    write_file(state_file(), R"({"workspace": ")" + home().string() + R"("})");
    EnvGuard workspace("ZEL_WORKSPACE", "does/not/exist/");
    EXPECT_EQ(resolve_workspace(data_home()), std::filesystem::path("does/not/exist/"));
}

TEST_F(WorkspaceTest, StateFileNamingAnExistingFolderWins) {
    std::filesystem::create_directories(documents());
    const auto remembered = home() / "projects dir \xC3\xA9";
    std::filesystem::create_directories(remembered);
    // Runs once with the variable unset and once with it empty. The cast gives both list elements
    // the same type, without which the loop's list could not be deduced.
    for (const char* workspace_override : {static_cast<const char*>(nullptr), ""}) {
        std::optional<std::string> value;
        // A std::string must not be built from a null pointer, so the optional is filled only for
        // the second round.
        if (workspace_override) value = workspace_override;
        EnvGuard workspace("ZEL_WORKSPACE", value);
        write_file(state_file(), R"({"other": 1, "workspace": ")" + remembered.string() + R"("})");
        EXPECT_EQ(resolve_workspace(data_home()), remembered);
    }
}

TEST_F(WorkspaceTest, UnusableStateFileFallsBackToDocumentsAndIsLeftAlone) {
    std::filesystem::create_directories(documents());
    const auto plain_file = home() / "plain-file";
    write_file(plain_file, "x");
    const std::vector<std::string> contents = {
        R"({"workspace": ")" + (home() / "deleted").string() + R"("})",
        R"({"workspace": ")" + plain_file.string() + R"("})",
        R"({"workspace": ""})",
        R"({"workspace": 42})",
        R"({"workspace": null})",
        R"({"folder": "/"})",
        R"(["/"])",
        R"("/")",
        "{not json",
        "",
        "{\"workspace\": \"/tmp\xFF\"}",
        R"({"workspace": ")" + home().string() + R"(\u0000/elsewhere"})",
        R"({"workspace": "/"} trailing)",
        // Larger than the shell ever writes it: not read at all.
        R"({"workspace": "/"})" + std::string(platform::kSmallFileLimitBytes, ' '),
    };
    for (const auto& content : contents) {
        // Shortened so that the padded row does not flood a failure message.
        SCOPED_TRACE(content.substr(0, 80));
        write_file(state_file(), content);
        EXPECT_EQ(resolve_workspace(data_home()), documents());
        EXPECT_EQ(test::read_file(state_file()), content);
    }
}

TEST_F(WorkspaceTest, StateFileThatIsAFolderFallsBack) {
    std::filesystem::create_directories(documents());
    std::filesystem::create_directories(state_file());
    EXPECT_EQ(resolve_workspace(data_home()), documents());
}

TEST_F(WorkspaceTest, WithoutDocumentsTheHomeIsUsed) {
    EXPECT_EQ(resolve_workspace(data_home()), home());
    // A plain file called Documents must not be chosen, as a workspace has to be a folder.
    write_file(documents(), "a file, not a folder");
    EXPECT_EQ(resolve_workspace(data_home()), home());
}

TEST_F(WorkspaceTest, DocumentsReachedThroughALinkCounts) {
    std::filesystem::create_directories(home() / "real-docs");
    std::filesystem::create_directory_symlink(home() / "real-docs", documents());
    // The link's own path is expected, not the folder it points to.
    EXPECT_EQ(resolve_workspace(data_home()), documents());
}

TEST(WorkspaceEmptyHome, FallsBackToRelativeDocumentsOrEmptyPath) {
    TempDir cwd;
    // The paths below are relative, so the test moves into an empty folder. It has to move back
    // before that folder is removed at the end of the test.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    {
        EnvGuard home("HOME", "");
        EnvGuard workspace("ZEL_WORKSPACE", kUnset);
        EnvGuard zel_home("ZEL_HOME", kUnset);
        EXPECT_EQ(data_home_dir(".zel"), std::filesystem::path(".zel"));
        // With an empty home the last fallback is that empty path itself; once the folder exists,
        // joining "" and "Documents" gives plain "Documents".
        EXPECT_EQ(resolve_workspace(".zel"), std::filesystem::path(""));
        std::filesystem::create_directory("Documents");
        EXPECT_EQ(resolve_workspace(".zel"), std::filesystem::path("Documents"));
    }
    std::filesystem::current_path(previous);
}

TEST(LogsFolder, CreatedWithEveryMissingParent) {
    TempDir temp;
    const auto data_home = temp / "a" / "b" / ".zel";
    auto logs = create_logs_dir(data_home);
    ASSERT_TRUE(logs.has_value());
    EXPECT_EQ(*logs, data_home / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(*logs));
    EXPECT_TRUE(create_logs_dir(data_home).has_value()) << "an existing folder is fine";

    write_file(temp / "file", "");
    // A regular file in the parent chain cannot be passed, and the system's own error 20 reaches
    // the caller.
    auto below_file = create_logs_dir(temp / "file" / ".zel");
    ASSERT_FALSE(below_file.has_value());
    EXPECT_EQ(below_file.error().text(), "Not a directory (os error 20)");
}

TEST(ProcessPaths, ExecutableAndWorkingFolderAreReported) {
    const auto executable = current_executable_path();
    EXPECT_TRUE(executable.is_absolute());
    EXPECT_TRUE(std::filesystem::is_regular_file(executable));
    EXPECT_EQ(current_folder(), std::filesystem::current_path());
}

}  // namespace
}  // namespace zeld::paths
