/*
 * Checks that one data home can be locked by one holder at a time, across processes and within
 * one. LockHolder starts a helper program that takes the lock and reports over a pipe, while the
 * tests call lock_data_dir in their own process with a DataLockSlot that keeps the handle. A test
 * has to read the helper's first line before it relies on the helper's lock, since the helper runs
 * concurrently. The remaining tests cover what happens to the lock file, to the slot and to the
 * error text.
 */
#include "paths/data_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/messages.h"
#include "test_support.h"

// POSIX leaves it to the program to declare this; the helper is started with the same environment
// as the test.
extern char** environ;

namespace zeld::paths {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kInUse(messages::kDataDirInUse);

// The lock helper program running in its own process on one data home; killed
// with SIGKILL (never cleanly released) when it goes away.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& data_home) {
        int pipe_fds[2];
        // Close-on-exec keeps both original pipe ends out of this helper and of helpers started
        // later. The copy made onto standard output by the file action does not carry the flag, so
        // that one survives.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        // posix_spawn does not search PATH, so the macro has to give the path of the helper
        // program.
        const std::string program = ZELD_LOCK_HOLDER;
        const std::string home = data_home.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(home.c_str()), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        // The parent's write end is closed next. If it stayed open, a helper that exits without
        // output would never cause end of file, and first_line() would wait out its whole
        // deadline.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        output_ = pipe_fds[0];
        if (spawned != 0) throw std::runtime_error("spawn failed");
    }
    ~LockHolder() {
        kill();
        ::close(output_);
    }

    // The helper's one line of output, without its line break ("" on timeout).
    std::string first_line() {
        // Reading a byte at a time stops exactly at the line break. End of file or a read error
        // also ends the line, returning what has arrived so far.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Waiting in slices of 100 ms lets the loop look at the deadline again; a timeout or
            // an interrupted poll just goes round once more.
            pollfd waiting{output_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            char c;
            if (::read(output_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    // Waiting for the process matters as much as the signal: once it is reaped its descriptors are
    // closed, so the caller can try the lock at once without racing the helper's end.
    void kill() {
        // Makes a second call harmless, as when the destructor follows an explicit kill. It also
        // keeps -1 away from the system call, where it would address every process the user may
        // signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

TEST(DataLock, SecondShellOnTheSameDataHomeIsRefused) {
    TempDir temp;
    const auto data_home = temp / ".zel";
    LockHolder first(data_home);
    ASSERT_EQ(first.first_line(), "locked");

    DataLockSlot slot;
    const auto result = lock_data_dir(data_home, slot);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kInUse);
    // A refusal must leave the slot empty, or its owner would look as if it held the lock.
    EXPECT_FALSE(slot.with([](auto& held) { return held.has_value(); }));

    LockHolder second(data_home);
    EXPECT_EQ(second.first_line(), kInUse);
}

TEST(DataLock, DifferentDataHomesBothLockAndChildrenDoNotInheritTheLock) {
    TempDir temp;
    DataLockSlot mine;
    ASSERT_TRUE(lock_data_dir(temp / "mine", mine).has_value());
    // The helper has to start while "mine" is locked, since only then could it inherit that handle
    // and keep the lock alive.
    LockHolder other(temp / "other");
    ASSERT_EQ(other.first_line(), "locked");

    // Dropping our handle frees "mine" even though a child process started while
    // we held it is still running.
    mine.with([](auto& held) { held.reset(); });
    DataLockSlot again;
    EXPECT_TRUE(lock_data_dir(temp / "mine", again).has_value());
}

TEST(DataLock, KilledHolderLeavesAReusableLockFileWithItsContent) {
    TempDir temp;
    const auto data_home = temp / ".zel";
    std::filesystem::create_directory(data_home);
    const auto lock_file = data_home / "desktop.lock";
    // Content written beforehand shows that taking the lock neither truncates nor replaces the
    // file.
    write_file(lock_file, "left over by an earlier run");

    LockHolder holder(data_home);
    ASSERT_EQ(holder.first_line(), "locked");
    holder.kill();

    DataLockSlot slot;
    EXPECT_TRUE(lock_data_dir(data_home, slot).has_value());
    EXPECT_TRUE(slot.with([](auto& held) { return held.has_value() && held->is_open(); }));
    EXPECT_EQ(read_file(lock_file), "left over by an earlier run");
}

TEST(DataLock, CreatesTheDataHomeAndAnEmptyLockFile) {
    TempDir temp;
    const auto data_home = temp / "a" / "b" / ".zel";
    DataLockSlot slot;
    ASSERT_TRUE(lock_data_dir(data_home, slot).has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(data_home / "desktop.lock"));
    EXPECT_EQ(std::filesystem::file_size(data_home / "desktop.lock"), 0u);
}

TEST(DataLock, StoringANewLockClosesThePreviousOne) {
    TempDir temp;
    DataLockSlot slot;
    ASSERT_TRUE(lock_data_dir(temp / "first", slot).has_value());
    ASSERT_TRUE(lock_data_dir(temp / "second", slot).has_value());

    DataLockSlot other;
    // The lock separates handles, not only processes: both slots live in this test, yet "second"
    // is refused below while "first" is free again.
    EXPECT_TRUE(lock_data_dir(temp / "first", other).has_value()) << "the first handle was closed";
    EXPECT_EQ(lock_data_dir(temp / "second", other).error(), kInUse) << "the second is still held";
}

struct FailureCase {
    const char* label;
    std::string relative_data_home;
    std::string expected;
};

TEST(DataLock, SystemFailuresCarryTheSystemErrorText) {
    TempDir temp;
    write_file(temp / "file", "");
    // A folder under the lock file's own name makes opening it fail with error 21, whereas a
    // regular file used as a folder gives 20.
    std::filesystem::create_directories(temp / "dirlock" / "desktop.lock");
    const std::string prefix(messages::kLockDataDirFailedPrefix);
    const std::vector<FailureCase> cases = {
        {"below a regular file", "file/.zel", prefix + "Not a directory (os error 20)"},
        {"data home is a regular file", "file", prefix + "Not a directory (os error 20)"},
        {"lock file is a folder", "dirlock", prefix + "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DataLockSlot slot;
        const auto result = lock_data_dir(temp / c.relative_data_home, slot);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_FALSE(slot.with([](auto& held) { return held.has_value(); }));
    }
}

}  // namespace
}  // namespace zeld::paths
