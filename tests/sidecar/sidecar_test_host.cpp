// A stand-in for the shell in the containment tests: launches the sidecar the
// way the shell does (data home argv[1], entry argv[2], extra arguments after
// it), prints "ready <pid>" once the sidecar announced itself, then waits to be
// killed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "sidecar/launch.h"

int main(int argc, char** argv) {
    using namespace zeld::sidecar;
    if (argc < 4) {
        std::fputs("usage: sidecar_test_host <data home> <node> <entry> [arguments]\n", stderr);
        return 2;
    }
    const std::filesystem::path home = argv[1];
    std::filesystem::create_directories(home / "workspace");
    auto launch_spec =
        make_launch_spec(argv[2], argv[3], home / "workspace", home, random_hex_token(), random_hex_token());
    for (int i = 4; i < argc; ++i) launch_spec.arguments.push_back(argv[i]);
    auto launched = launch_sidecar(launch_spec);
    if (!launched) {
        std::fprintf(stderr, "%s\n", launched.error().message().c_str());
        return 1;
    }
    if (!wait_for_ready(launched->ready)) return 1;
    // With HOST_FORKS_A_HOLDER set, a forked copy of the host keeps every
    // descriptor of the host open after the host itself has ended.
    if (std::getenv("HOST_FORKS_A_HOLDER")) {
        const pid_t holder = ::fork();
        if (holder == 0) {
            while (true) ::pause();
        }
        std::printf("holder %d\n", holder);
    }
    std::printf("ready %u\n", launched->handle.pid());
    std::fflush(stdout);
    while (true) ::pause();
}
