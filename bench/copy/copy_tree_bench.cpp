// Times one copy_tree of a folder: copy_tree_bench SOURCE DESTINATION.

#include <chrono>
#include <cstdio>

#include "migrate/copy_tree.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    // The steady clock cannot jump when the system time is set, so the difference is real elapsed
    // time.
    const auto start = std::chrono::steady_clock::now();
    const auto copied = zeld::migrate::copy_tree(argv[1], argv[2]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Checked after the clock is read, so reporting a failure is never part of the timing.
    if (!copied) {
        std::fprintf(stderr, "copy failed: %s\n", copied.error().text().c_str());
        return 1;
    }
    std::printf("%.2f\n", elapsed.count());
    return 0;
}
