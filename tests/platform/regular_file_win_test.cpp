// Small regular files read up to their limit on Windows, and their sizes.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/regular_file.h"
#include "support/temp_dir.h"

namespace zeld::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(FileServices, SmallFilesAreReadUpToTheirLimitAndSizesTold) {
    TempDir dir;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(dir / "at the limit", std::ios::binary) << std::string(100, 'x');
    std::ofstream(dir / "one beyond", std::ios::binary) << std::string(101, 'x');
    std::ofstream(dir / "large", std::ios::binary) << "";
    // Grows the empty file to 1 GiB, for the check against the default limit.
    fs::resize_file(dir / "large", std::uintmax_t{1} << 30);
    EXPECT_EQ(read_small_regular_file(dir / "at the limit", 100).value_or(""), std::string(100, 'x'));
    for (const char* name : {"one beyond", "large"}) {
        // Only "large" is read with the default limit; "one beyond" has 101 bytes against 100.
        // Wrapping the literal in std::string compares the characters, not the pointers.
        const auto read =
            read_small_regular_file(dir / name, name == std::string("large") ? kSmallFileLimitBytes : 100);
        ASSERT_FALSE(read.has_value()) << name;
        EXPECT_TRUE(is_file_too_large(read.error())) << name;
        // The error carries the Win32 code itself, not an errno value.
        EXPECT_EQ(read.error().code(), ERROR_FILE_TOO_LARGE) << name;
    }

    const auto log = open_regular_file_for_writing(dir / "log", WriteMode::Append, NewFileAccess::OwnerOnly);
    ASSERT_TRUE(log.has_value());
    ASSERT_TRUE(write_all(*log, "twelve bytes").has_value());
    // A failed size query becomes 0 here and so cannot pass for 12.
    EXPECT_EQ(open_file_size(*log).value_or(0), 12u);
    const PathEntry entry = path_entry(dir / "at the limit");
    EXPECT_EQ(entry.kind, PathEntry::Kind::RegularFile);
    EXPECT_EQ(entry.size, 100u);
    // Absence is a kind of its own, kept apart from a folder, which exists but is Other.
    EXPECT_EQ(path_entry(dir / "missing").kind, PathEntry::Kind::Missing);
    fs::create_directories(dir / "folder");
    EXPECT_EQ(path_entry(dir / "folder").kind, PathEntry::Kind::Other);
}

}  // namespace
}  // namespace zeld::platform
