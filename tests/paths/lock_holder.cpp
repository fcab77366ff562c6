// Test helper: locks the data home given as its argument, prints "locked" or the
// failure text on one line, and (when locked) sleeps until it is killed.

#include <unistd.h>

#include <cstdio>

#include "paths/data_lock.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_HOME\n", argv[0]);
        return 2;
    }
    zeld::paths::DataLockSlot slot;
    const auto result = zeld::paths::lock_data_dir(argv[1], slot);
    std::printf("%s\n", result ? "locked" : result.error().c_str());
    std::fflush(stdout);
    if (!result) return 1;
    for (;;) ::pause();
}
