// Copying, replacing, appending to and renaming files on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_copy.h"
#include "platform/regular_file.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace zeld::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

// Takes one temporary folder through the Windows file functions in sequence: copying over a longer
// file, replacing a whole file, appending, renaming, and refusing a folder as source or as write
// target. Later steps build on earlier ones: the rename moves `log` over `whole`, both made before
// it.
TEST(FileServices, CopyReplaceAppendAndRename) {
    TempDir dir;
    // Each unnamed stream closes at the end of its statement, so the bytes are on file before the
    // copy reads them.
    std::ofstream(dir / "from", std::ios::binary) << "content";
    std::ofstream(dir / "to", std::ios::binary) << "older and longer";
    ASSERT_TRUE(platform::copy_file(dir / "from", dir / "to").has_value());
    EXPECT_EQ(read_file(dir / "to"), "content");
    fs::create_directories(dir / "folder");
    EXPECT_FALSE(platform::copy_file(dir / "folder", dir / "copy").has_value());

    ASSERT_TRUE(replace_file(dir / "whole", dir / "whole.tmp", "first", NewFileAccess::Everyone).has_value());
    // The second call meets an existing, longer file and has to replace it entirely.
    ASSERT_TRUE(replace_file(dir / "whole", dir / "whole.tmp", "2", NewFileAccess::Everyone).has_value());
    EXPECT_EQ(read_file(dir / "whole"), "2");
    EXPECT_FALSE(fs::exists(dir / "whole.tmp"));
    // The log is opened anew for each line, so the first line survives only if Append keeps
    // existing content.
    for (const char* line : {"a\n", "b\n"}) {
        const auto log =
            open_regular_file_for_writing(dir / "log", WriteMode::Append, NewFileAccess::OwnerOnly);
        ASSERT_TRUE(log.has_value());
        ASSERT_TRUE(write_all(*log, line).has_value());
    }
    EXPECT_EQ(read_file(dir / "log"), "a\nb\n");

    ASSERT_TRUE(rename_replacing(dir / "log", dir / "whole").has_value());
    EXPECT_EQ(read_file(dir / "whole"), "a\nb\n");
    EXPECT_FALSE(fs::exists(dir / "log"));
    const auto into_folder =
        open_regular_file_for_writing(dir / "folder", WriteMode::Truncate, NewFileAccess::Everyone);
    ASSERT_FALSE(into_folder.has_value());
    EXPECT_EQ(into_folder.error().code(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace zeld::platform
