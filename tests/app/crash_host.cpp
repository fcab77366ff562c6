// A stand-in for the shell in the crash tests: installs the crash hook for the
// data home argv[1], launches the contract sidecar the way the boot does, prints
// "ready <pid>", then fails fatally on another thread in the way argv[2] names:
// "fatal" (an explicit fatal failure), "throw" (an uncaught exception), "segv"
// (a crash signal), "trap" (a breakpoint trap, as GLib's g_error ends a process)
// or "overflow" (a stack overflow). Like every thread of the shell, each of its
// threads first takes an alternate signal stack.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/crash_hook.h"
#include "app/fatal.h"
#include "platform/signal_stack.h"
#include "sidecar/launch.h"

namespace {

volatile bool g_never = false;

// Recurses until the stack runs out; the frame is kept alive past the call.
[[gnu::noinline]] int overflow_stack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_never) return frame[0];
    return overflow_stack(depth + 1) + frame[0];
}

void fail(std::string_view mode) {
    if (mode == "fatal") zeld::app::fatal("the boot lost its window");
    if (mode == "throw") throw std::runtime_error("unexpected state");
    if (mode == "segv") ::raise(SIGSEGV);
    if (mode == "trap") ::raise(SIGTRAP);
    if (mode == "overflow") overflow_stack(0);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zeld;
    if (argc != 5) {
        std::fputs("usage: crash_host <data home> <fatal|throw|segv|trap|overflow> <node> <entry>\n", stderr);
        return 2;
    }
    platform::use_alternate_signal_stack();
    const std::filesystem::path home = argv[1];
    app::install_crash_hook(home);

    std::filesystem::create_directories(home / "workspace");
    const auto launch_spec = sidecar::make_launch_spec(
        argv[3], argv[4], home / "workspace", home, sidecar::random_hex_token(), sidecar::random_hex_token());
    auto launched = sidecar::launch_sidecar(launch_spec);
    if (!launched || !sidecar::wait_for_ready(launched->ready)) return 1;
    std::printf("ready %u\n", launched->handle.pid());
    std::fflush(stdout);

    std::thread failing([mode = std::string(argv[2])] {
        platform::use_alternate_signal_stack();
        fail(mode);
    });
    failing.join();
    return 0;  // not reached: every mode ends the process
}
