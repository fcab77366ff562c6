// The data home's folder and the state file on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>

#include "paths/desktop_state.h"
#include "paths/paths.h"
#include "support/env_guard.h"

namespace zeld::paths {
namespace {

namespace fs = std::filesystem;

// Checks that, with HOME and ZEL_HOME unset, the data home lands under USERPROFILE with its
// non-ASCII letter intact, and that the state text is JSON with the workspace path's backslashes
// doubled.
TEST(WindowsPaths, ProfileFolderAndBackslashesDoubledInTheStateFile) {
    // Both are cleared so that values inherited from the machine cannot affect the result.
    testing_support::EnvGuard home("HOME", std::nullopt);
    testing_support::EnvGuard zel_home("ZEL_HOME", std::nullopt);
    testing_support::EnvGuard profile("USERPROFILE", "C:\\Users\\J\u00fcrgen");
    EXPECT_EQ(data_home_dir(".zel"), fs::path(L"C:\\Users\\J\u00fcrgen\\.zel"));
    EXPECT_EQ(desktop_state_text(fs::path(L"C:\\Users\\J\u00fcrgen\\Documents")),
              "{\n  \"workspace\": \"C:\\\\Users\\\\J\u00fcrgen\\\\Documents\"\n}");
}

}  // namespace
}  // namespace zeld::paths
