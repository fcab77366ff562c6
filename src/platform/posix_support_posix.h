#pragma once

// posix_spawn set-up shared by the POSIX process and job services.

#include <signal.h>
#include <spawn.h>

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

}  // namespace zeld::platform::posix
