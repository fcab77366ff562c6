// The test programs' entry point where programs enter through wmain: GoogleTest
// takes its options from the Unicode command line.

#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
