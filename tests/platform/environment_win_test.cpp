// The environment on Windows: names without case, Unicode values, the search path.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "support/env_guard.h"

namespace zeld::platform {
namespace {

namespace fs = std::filesystem;

// Exercises the Windows environment functions on the real process environment: one test sets,
// empties and removes a variable, the other gives PATH several values and compares the folders
// they split into. An EnvGuard holds each variable for the scope of its test or case.
TEST(Environment, NamesMatchWithoutCaseAndValuesAreUnicode) {
    testing_support::EnvGuard mixed("ZeldWinProbe", "caf\u00e9");
    EXPECT_EQ(environment_text("ZELDWINPROBE"), "caf\u00e9");
    EXPECT_EQ(environment_text("zeldwinprobe"), "caf\u00e9");
    // Empty and unset stay distinct: the first reads as "", the second as nullopt.
    set_environment_variable("ZeldWinProbe", "");
    EXPECT_EQ(environment_text("ZeldWinProbe"), "");
    set_environment_variable("ZeldWinProbe", std::nullopt);
    EXPECT_EQ(environment_text("ZeldWinProbe"), std::nullopt);
    // An unpaired surrogate is not valid Unicode: the variable counts as unset.
    ::SetEnvironmentVariableW(L"ZeldWinProbe", L"a\xD800z");
    EXPECT_EQ(environment_text("ZeldWinProbe"), std::nullopt);
}

// Empty entries are kept, so `C:\a;` gives two folders, the second one empty, yet an empty PATH
// gives none. Quotes may open in mid-entry and are dropped.
TEST(Environment, SearchPathSplitsAtSemicolonsWithQuotesGrouping) {
    struct Case {
        const char* value;
        std::vector<fs::path> folders;
    };
    const Case cases[] = {
        {"C:\\a;C:\\b", {L"C:\\a", L"C:\\b"}},
        {"\"C:\\semi;colon\";C:\\b", {L"C:\\semi;colon", L"C:\\b"}},
        {"C:\\a;;C:\\b", {L"C:\\a", L"", L"C:\\b"}},
        {"C:\\a;", {L"C:\\a", L""}},
        {"", {}},
        {"C:\\sp ace\\\"x\"", {L"C:\\sp ace\\x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        testing_support::EnvGuard path("PATH", std::string(c.value));
        EXPECT_EQ(search_path_folders(), c.folders);
    }
}

}  // namespace
}  // namespace zeld::platform
