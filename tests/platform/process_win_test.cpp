// Processes on Windows: this process's creation time.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "platform/process.h"

namespace zeld::platform {
namespace {

TEST(Processes, CreationTimeOfThisProcessIsAFileTimeInThePast) {
    const auto created = process_creation_time(::GetCurrentProcessId());
    ASSERT_TRUE(created.has_value());
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is
    // undefined.
    const std::uint64_t now_value =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    EXPECT_LE(*created, now_value);
    // FILETIME ticks last 100 nanoseconds, so the window is 10 * 60 * 10'000'000 = 6'000'000'000
    // ticks.
    EXPECT_GT(*created, now_value - 10ull * 60 * 10'000'000);  // started within ten minutes
    const auto self = current_executable_path();
    ASSERT_TRUE(self.has_value());
    // Ties the test to its binary's name: renaming the target breaks it.
    EXPECT_EQ(self->filename(), "platform_win_tests.exe");
}

}  // namespace
}  // namespace zeld::platform
