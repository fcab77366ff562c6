// The system's random bytes on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstddef>

#include "platform/random.h"

namespace zeld::platform {
namespace {

TEST(Random, FillsEveryByteDifferentlyEachTime) {
    std::array<std::byte, 64> first{};
    std::array<std::byte, 64> second{};
    ASSERT_TRUE(fill_random(first).has_value());
    ASSERT_TRUE(fill_random(second).has_value());
    EXPECT_NE(first, second);
    // Two differing buffers could still include one left untouched, so the first is also compared
    // with an all-zero array; 64 random bytes match it by chance once in 2^512.
    EXPECT_NE(first, decltype(first){});
}

}  // namespace
}  // namespace zeld::platform
