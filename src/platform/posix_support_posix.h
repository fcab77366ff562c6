#pragma once

// Helpers shared by the POSIX platform services and the keeper: posix_spawn
// set-up, argument and environment arrays for exec, and the pidfd calls. Only
// *_posix.cpp files and the keeper include it.

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zeld::platform::posix {

// Spawn attributes for a child that starts in its own session with an empty
// signal mask and every signal at its default action (this process blocks some
// signals in all threads, and a child would otherwise inherit that).
class CleanSpawnAttributes {
public:
    CleanSpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t empty_mask;
        sigemptyset(&empty_mask);
        sigset_t all_signals;
        sigfillset(&all_signals);
        sigdelset(&all_signals, SIGKILL);
        sigdelset(&all_signals, SIGSTOP);
        posix_spawnattr_setsigmask(&attributes_, &empty_mask);
        posix_spawnattr_setsigdefault(&attributes_, &all_signals);
        posix_spawnattr_setflags(&attributes_,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~CleanSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
    CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

class SpawnFileActions {
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Pointers to each text of `texts`, then a null, as exec takes its arguments and
// environment; valid while `texts` is unchanged.
inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// glibc 2.36's <sys/pidfd.h> cannot be included from C++, so the calls go through syscall().

// A descriptor that refers to the process `id` itself; -1 with errno on failure.
inline int pidfd_open(std::uint32_t id) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
}

inline int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace zeld::platform::posix
