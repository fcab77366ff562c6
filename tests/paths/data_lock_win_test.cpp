// The data home's lock on Windows file systems.

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "paths/data_lock.h"
#include "support/temp_dir.h"

namespace zeld::paths {
namespace {

using testing_support::TempDir;

// Covers two ways of being refused, which must give the same message: the lock file cannot be
// opened at all, or it opens but another slot already holds the lock. The first handle has to be
// closed before the second half, or the slot named first could not lock either.
TEST(DataLock, SharingViolationAndHeldByteBothMeanAnotherInstance) {
    TempDir home;
    const auto lock_file = home / "desktop.lock";
    // Another opener that shares nothing: the open itself fails.
    const HANDLE exclusive = ::CreateFileW(lock_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    DataLockSlot blocked;
    EXPECT_EQ(lock_data_dir(home.path(), blocked),
              std::unexpected(std::string("another zeld instance is using the data directory")));
    ::CloseHandle(exclusive);

    DataLockSlot first;
    ASSERT_TRUE(lock_data_dir(home.path(), first).has_value());
    DataLockSlot second;
    EXPECT_EQ(lock_data_dir(home.path(), second),
              std::unexpected(std::string("another zeld instance is using the data directory")));
    // The lock file stays readable, writable and deletable for others.
    const HANDLE reader =
        ::CreateFileW(lock_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Windows compares access and share modes in both directions, so this open succeeds only if
    // the lock's own handle shares reading.
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    ::CloseHandle(reader);
}

TEST(DataLock, DataHomeBelowAFileFailsWithTheSystemText) {
    TempDir home;
    // The temporary stream closes at the end of this statement, so the file exists before the lock
    // is tried.
    std::ofstream(home / "file") << "x";
    DataLockSlot slot;
    const auto locked = lock_data_dir(home / "file" / "home", slot);
    ASSERT_FALSE(locked.has_value());
    // Only the prefix and the code are compared because the system's wording between them can vary
    // with its language. Code 3 is "path not found".
    EXPECT_TRUE(locked.error().starts_with("failed to lock data directory: ")) << locked.error();
    EXPECT_TRUE(locked.error().ends_with(" (os error 3)")) << locked.error();
}

}  // namespace
}  // namespace zeld::paths
