#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/environment_posix.h"
#include "platform/opener.h"
#include "platform/signal_stack.h"
#include "platform/posix_support_posix.h"

namespace zeld::platform {

const std::string_view kSystemOpener = "xdg-open";

namespace {

// The opener starts with no blocked signals and every signal at its default
// (the shell blocks its console events), in a session of its own so that a
// terminal's interrupt reaches only the shell.
struct SpawnAttributes {
    posix_spawnattr_t attr;

    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            use_alternate_signal_stack();
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until the shell ends; harmless.
    }
}

}  // namespace

std::expected<void, SystemError> launch_opener(const std::string& target) {
    const std::string program(kSystemOpener);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    SpawnAttributes attributes;
    // Nothing of the shell but the standard streams reaches the opener (or what it
    // starts): no lock, socket or pipe of ours, whether close-on-exec or not.
    posix::SpawnFileActions standard_streams_only;
    posix_spawn_file_actions_addclosefrom_np(standard_streams_only.get(), STDERR_FILENO + 1);
    // What it opens (a browser for a link) gets the user's environment, not the
    // settings the shell made for its own web view.
    std::vector<std::string> environment = posix::user_environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        posix_spawnp(&pid, program.c_str(), standard_streams_only.get(), &attributes.attr, argv, envp.data());
    if (error != 0) return std::unexpected(SystemError::from_code(error));
    reap_in_background(pid);
    return {};
}

std::expected<void, SystemError> launch_folder_opener(const std::filesystem::path& folder) {
    return launch_opener(folder.native());
}

}  // namespace zeld::platform
