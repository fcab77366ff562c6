// A stand-in for the shell in the Windows crash tests: installs the crash hook
// for the data home argv[1] (relative to the current folder when it is), then
// fails on another thread in the way argv[2] names: "fatal" (an explicit fatal
// failure), "abort" (the C runtime's abort) or "pure" (a call of a pure
// virtual function).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "app/crash_hook.h"
#include "app/fatal.h"

// Where GCC's code goes on a call of a pure virtual function.
extern "C" void __cxa_pure_virtual();

namespace {

void fail(std::string_view mode) {
    if (mode == "fatal") zeld::app::fatal("the boot lost its window");
    if (mode == "abort") std::abort();
    if (mode == "pure") __cxa_pure_virtual();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: crash_host <data home> <fatal|abort|pure>\n", stderr);
        return 2;
    }
    zeld::app::install_crash_hook(std::filesystem::path(argv[1]));
    std::thread failing([mode = std::filesystem::path(argv[2]).string()] { fail(mode); });
    failing.join();
    return 0;  // not reached: every mode ends the process
}
