// The single-file copy the migration is built on.

#include "platform/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace zeld::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Tests copy_file, and copy_file_checked, which also tells on which side a failure lies, with real
// files in a temporary folder. Successful copies are compared by content, mode and modification
// time. The kFailures table drives a parameterized test in which `prepare` sets up a situation and
// the copy must report the matching errno value; two further tests make the reading and the
// writing itself fail. The helper here uses ::stat, which follows links, and returns a zeroed
// status if that call fails.
struct stat status_of(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder.
class FileCopyTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileCopyTest, CopiesContentPermissionsAndModificationTime) {
    // 3 MiB plus 17 bytes is no multiple of a usual block size, so the copy has to handle a
    // partial last block.
    const std::string content = testing_support::random_bytes(3 * 1024 * 1024 + 17, 1);
    write_file(dir / "source.bin", content);
    ::chmod((dir / "source.bin").c_str(), 0640);
    // Entry 0 is the access time, entry 1 the modification time checked below. They are set after
    // the write, which would itself move the modification time, and the nanoseconds reveal a copy
    // that keeps whole seconds only.
    const struct timespec times[2] = {{1'000'000'000, 5}, {1'200'000'000, 123'456'789}};
    ::utimensat(AT_FDCWD, (dir / "source.bin").c_str(), times, 0);

    ASSERT_TRUE(platform::copy_file(dir / "source.bin", dir / "copy.bin"));

    EXPECT_EQ(read_file(dir / "copy.bin"), content);
    const auto copied = status_of(dir / "copy.bin");
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1'200'000'000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 123'456'789);
}

TEST_F(FileCopyTest, ReplacesALongerDestinationAndItsPermissions) {
    write_file(dir / "source", "short");
    // The old target is far longer than the 5 bytes that replace it, so a copy that did not cut it
    // off would leave a tail of x's.
    write_file(dir / "target", std::string(100'000, 'x'));
    ::chmod((dir / "source").c_str(), 0600);
    ::chmod((dir / "target").c_str(), 0755);

    ASSERT_TRUE(platform::copy_file(dir / "source", dir / "target"));

    EXPECT_EQ(read_file(dir / "target"), "short");
    EXPECT_EQ(status_of(dir / "target").st_mode & 07777, 0600u);
}

TEST_F(FileCopyTest, CopiesEmptyFilesAndFilesWithoutAReportedSize) {
    write_file(dir / "empty", "");
    ASSERT_TRUE(platform::copy_file(dir / "empty", dir / "empty.copy"));
    EXPECT_EQ(read_file(dir / "empty.copy"), "");

    // Kernel files report size 0 but have content; the copy reads them to the end.
    ASSERT_TRUE(platform::copy_file("/proc/self/status", dir / "status.copy"));
    EXPECT_NE(read_file(dir / "status.copy").find("Name:"), std::string::npos);
}

// One way for a copy to fail. `prepare` is a plain function pointer, so the lambdas in the table
// cannot capture and get the folder as their argument.
struct FailureCase {
    const char* name;
    void (*prepare)(const fs::path& dir);  // makes dir/"source"; the copy goes to dir/"target"
    int expected_code;
    // True when the failure lies with the source, false when it lies with the destination.
    bool at_source;
};

const FailureCase kFailures[] = {
    {"folder", [](const fs::path& dir) { fs::create_directory(dir / "source"); }, EISDIR, true},
    // A link is never followed, whatever it names.
    {"link_to_file",
     [](const fs::path& dir) {
         write_file(dir / "real", "linked content");
         fs::create_symlink(dir / "real", dir / "source");
     },
     ELOOP, true},
    {"link_to_folder",
     [](const fs::path& dir) {
         fs::create_directory(dir / "folder");
         fs::create_directory_symlink(dir / "folder", dir / "source");
     },
     ELOOP, true},
    {"dangling_link", [](const fs::path& dir) { fs::create_symlink(dir / "gone", dir / "source"); }, ELOOP,
     true},
    {"missing", [](const fs::path&) {}, ENOENT, true},
    // A pipe with no writer would block a reader forever; it is refused at once.
    {"pipe", [](const fs::path& dir) { ::mkfifo((dir / "source").c_str(), 0600); }, ENOTSUP, true},
    {"destination_folder_missing",
     [](const fs::path& dir) {
         // The target is a link into a folder that does not exist, so creating the file through it
         // gives ENOENT on the copy's side although the source is fine.
         write_file(dir / "source", "x");
         fs::remove(dir / "target");
         fs::create_symlink(dir / "nowhere" / "file", dir / "target");
     },
     ENOENT, false},
    {"destination_is_folder",
     [](const fs::path& dir) {
         write_file(dir / "source", "x");
         fs::create_directory(dir / "target");
     },
     EISDIR, false},
};

class FileCopyFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FileCopyFailureTest, FailsWithTheSystemError) {
    TempDir dir;
    GetParam().prepare(dir.path());

    const auto result = platform::copy_file(dir / "source", dir / "target");

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), GetParam().expected_code) << result.error().text();
    EXPECT_EQ(result.error().text(), SystemError::from_code(GetParam().expected_code).text());
    // The same copy runs a second time to learn the side, which relies on the first failure having
    // left the prepared situation in place.
    const auto checked = platform::copy_file_checked(dir / "source", dir / "target");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().at_source, GetParam().at_source);
}

// Memory at address 0 is never mapped: reading fails even for root, and the
// failure is the source's, not the copy's.
TEST_F(FileCopyTest, AReadFailureLiesWithTheSource) {
    const auto result = platform::copy_file_checked("/proc/self/mem", dir / "target");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.code(), EIO);
    EXPECT_TRUE(result.error().at_source);
}

// A write that fails part-way (here past the process's file size limit) lies
// with the copy, even where the kernel copy made the attempt.
TEST_F(FileCopyTest, AWriteFailureLiesWithTheCopy) {
    write_file(dir / "source", std::string(256 * 1024, 'w'));
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with EFBIG.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. Of the 256
    // KiB, 64 KiB fit before the write fails.
    lowered.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    // Limit and signal handling belong to the whole process, so both are restored before the first
    // ASSERT, which could leave the test early.
    const auto result = platform::copy_file_checked(dir / "source", dir / "target");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.code(), EFBIG);
    EXPECT_FALSE(result.error().at_source);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileCopyFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeld::platform
