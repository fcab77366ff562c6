/*
 * Checks how the chosen workspace is remembered in desktop-state.json inside the data home.
 * persist_workspace writes the text that desktop_state_text builds, but only when no override is
 * set and no file is there yet, and resolve_workspace reads it back on a later start. The fixture
 * gives each test an empty data home with the override unset. The later tests make writing fail or
 * put obstacles in its way, and check that the file is either whole or absent.
 */
#include "paths/desktop_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "paths/paths.h"
#include "support/fifo_in_place.h"
#include "support/file_size_limit.h"
#include "test_support.h"

namespace zeld::paths {
namespace {

using test::EnvGuard;
using test::read_file;
using test::TempDir;
using test::write_file;

class DesktopStateTest : public ::testing::Test {
protected:
    std::filesystem::path data_home() const { return temp_.path(); }
    std::filesystem::path state_file() const { return temp_ / "desktop-state.json"; }

    TempDir temp_;
    // Tests that need an override set a second guard on the same variable inside their own body.
    EnvGuard workspace_{"ZEL_WORKSPACE", std::nullopt};
};

struct WrittenCase {
    const char* label;
    std::string workspace;
    std::string bytes;
};

// The expected bytes fix the two-space indent and the absence of a final line break. Backslashes
// and quotes are escaped while UTF-8 bytes pass through as they are.
TEST_F(DesktopStateTest, WrittenFormIsExactlyThreeLines) {
    const std::vector<WrittenCase> cases = {
        {"plain", "/home/u/Documents", "{\n  \"workspace\": \"/home/u/Documents\"\n}"},
        {"backslashes doubled", "C:\\Users\\u\\Documents",
         "{\n  \"workspace\": \"C:\\\\Users\\\\u\\\\Documents\"\n}"},
        {"non-ASCII unescaped", "/home/J\xC3\xBCrgen/\xE6\x96\x87\xE6\xA1\xA3",
         "{\n  \"workspace\": \"/home/J\xC3\xBCrgen/\xE6\x96\x87\xE6\xA1\xA3\"\n}"},
        {"quote escaped", "/home/a \"b\"", "{\n  \"workspace\": \"/home/a \\\"b\\\"\"\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An existing file is left alone, so without this every case after the first would read
        // back the first one's bytes.
        std::filesystem::remove(state_file());
        ASSERT_TRUE(persist_workspace(data_home(), c.workspace).has_value());
        EXPECT_EQ(read_file(state_file()), c.bytes);
        EXPECT_EQ(desktop_state_text(c.workspace), c.bytes);
    }
}

TEST_F(DesktopStateTest, WrittenFileIsReadBackByTheNextBoot) {
    TempDir home;
    EnvGuard home_env("HOME", home.path().string());
    const auto documents = home / "Documents";
    std::filesystem::create_directory(documents);

    const auto first = resolve_workspace(data_home());
    ASSERT_EQ(first, documents);
    ASSERT_TRUE(persist_workspace(data_home(), first).has_value());

    // The Documents folder goes away: the remembered one is a fresh folder now.
    const auto other = home / "Elsewhere";
    std::filesystem::create_directory(other);
    // Written directly because persist_workspace would keep the file that is already there.
    // Documents still exists at this point, so getting the other folder shows that the state file
    // is asked first.
    write_file(state_file(), desktop_state_text(other));
    EXPECT_EQ(resolve_workspace(data_home()), other);
}

// Broken, empty or outdated content still counts as a file that exists: the call reports success
// and changes nothing.
TEST_F(DesktopStateTest, ExistingFileIsNeverRewritten) {
    for (const std::string content : {"{not json", "", "{\"workspace\": \"/gone\"}"}) {
        SCOPED_TRACE(content);
        write_file(state_file(), content);
        ASSERT_TRUE(persist_workspace(data_home(), "/home/u").has_value());
        EXPECT_EQ(read_file(state_file()), content);
    }
}

TEST_F(DesktopStateTest, NotWrittenWhenTheWorkspaceIsOverridden) {
    EnvGuard workspace("ZEL_WORKSPACE", "/some/where");
    ASSERT_TRUE(persist_workspace(data_home(), "/some/where").has_value());
    EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(DesktopStateTest, EmptyOverrideCountsAsUnset) {
    EnvGuard workspace("ZEL_WORKSPACE", "");
    ASSERT_TRUE(persist_workspace(data_home(), "/home/u").has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(state_file()));
}

// A folder under the file's name does not pass for an existing state file, so the caller gets an
// error and not a silent success.
TEST_F(DesktopStateTest, FolderInTheWayFailsWithTheSystemError) {
    std::filesystem::create_directory(state_file());
    const auto result = persist_workspace(data_home(), "/home/u");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "Is a directory (os error 21)");
}

// persist_workspace does not create the data home, so the folder has to exist before it is called.
TEST_F(DesktopStateTest, MissingDataHomeFailsWithTheSystemError) {
    const auto result = persist_workspace(data_home() / "missing", "/home/u");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "No such file or directory (os error 2)");
}

TEST_F(DesktopStateTest, AFailedWriteLeavesNoPartOfTheFileAndTheNextBootWritesItWhole) {
    const std::string workspace = "/home/u/Documents";
    {
        // The text for this workspace is 38 bytes long, so a limit of 10 stops the write partway.
        // The inner block ends the limit before the second attempt below.
        testing_support::FileSizeLimit full_disk(10);
        const auto result = persist_workspace(data_home(), workspace);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(), "File too large (os error 27)");
    }
    EXPECT_FALSE(std::filesystem::exists(state_file())) << read_file(state_file());
    // Counts every entry in the data home, so a temporary file under another name would be noticed
    // too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_home()), {}), 0)
        << "nothing left behind";

    ASSERT_TRUE(persist_workspace(data_home(), workspace).has_value());
    EXPECT_EQ(read_file(state_file()), desktop_state_text(workspace));
}

// The three leftovers would do different harm if they were simply opened and written: old bytes
// could remain, the link would lead to overwriting a file elsewhere, and the pipe would block.
TEST_F(DesktopStateTest, WhateverAnInterruptedWriteLeftBesideTheFileIsHarmless) {
    const auto leftover = data_home() / "desktop-state.json.tmp";
    TempDir elsewhere;
    const auto outside = elsewhere / "outside";
    write_file(outside, "not ours");
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"half a file", [&] { write_file(leftover, "{\n  \"works"); }},
        {"a link to a file elsewhere", [&] { std::filesystem::create_symlink(outside, leftover); }},
        {"a pipe", [&] { testing_support::make_fifo(leftover); }},
    };
    for (const auto& [name, leave] : cases) {
        // Forces a real write in each round, since a state file from the previous case would end
        // the call early.
        std::filesystem::remove(state_file());
        leave();
        ASSERT_TRUE(persist_workspace(data_home(), "/home/u").has_value()) << name;
        EXPECT_EQ(read_file(state_file()), desktop_state_text("/home/u")) << name;
        // symlink_status looks at the link itself and not at its target, so a link left behind
        // counts as present.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(leftover))) << name;
        EXPECT_EQ(read_file(outside), "not ours") << name;
    }
}

}  // namespace
}  // namespace zeld::paths
