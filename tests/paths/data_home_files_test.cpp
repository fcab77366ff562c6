// The data home as the shell makes and finds it: a new data home is private to
// its user, and a pipe in the place of one of its files is handled like a file
// that cannot be read or written, never waited on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>

#include "paths/data_lock.h"
#include "paths/desktop_state.h"
#include "paths/paths.h"
#include "support/fifo_in_place.h"
#include "test_support.h"

namespace zeld::paths {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EnvGuard;
using test::TempDir;

// The slot is local, so a lock taken here is not held past the return. Success and failure both
// become one string, which lets a table row compare them with a single expected text.
std::string lock_outcome(const fs::path& data_home) {
    DataLockSlot slot;
    const auto locked = lock_data_dir(data_home, slot);
    return locked ? "locked" : locked.error();
}

std::string logs_outcome(const fs::path& data_home) {
    const auto logs = create_logs_dir(data_home);
    return logs ? "created" : logs.error().text();
}

// Opening a FIFO normally blocks until its other end is opened, and nobody opens it here. Each
// step must get by without waiting: the lock reports error 6 (ENXIO), which a non-blocking open
// for writing gives when a pipe has no reader.
TEST(DataHomeFiles, APipeInThePlaceOfAFileIsNeverWaitedOn) {
    TempDir user_home;  // no Documents folder: the workspace falls back to it
    EnvGuard home("HOME", user_home.path().string());
    // While the variable is set it decides the workspace and persist_workspace writes nothing, so
    // neither desktop state case would reach the pipe.
    EnvGuard workspace("ZEL_WORKSPACE", std::nullopt);
    struct Case {
        const char* name;
        const char* file;
        std::function<std::string(const fs::path& data_home)> step;
        std::string outcome;
    };
    const Case cases[] = {
        {"lock file: the lock fails with the system error", "desktop.lock", lock_outcome,
         "failed to lock data directory: No such device or address (os error 6)"},
        {"desktop state read: the workspace falls back", "desktop-state.json",
         [](const fs::path& data_home) { return resolve_workspace(data_home).string(); },
         user_home.path().string()},
        {"desktop state written: the pipe is replaced", "desktop-state.json",
         [](const fs::path& data_home) {
             // Success yields the bytes now on disk and failure the error text, so a pipe that was
             // left in place cannot pass for a written file.
             const auto written = persist_workspace(data_home, "/home/u/Documents");
             return written ? test::read_file(data_home / "desktop-state.json") : written.error().text();
         },
         desktop_state_text("/home/u/Documents")},
    };
    for (const auto& [name, file, step, outcome] : cases) {
        TempDir data_home;
        testing_support::make_fifo(data_home / file);
        // A non-fatal expectation guards the time limit, so one stuck step is reported by name and
        // the remaining cases still run.
        std::string got;
        EXPECT_TRUE(testing_support::finishes_within(4s, data_home / file, [&] {
            got = step(data_home.path());
        })) << name;
        EXPECT_EQ(got, outcome) << name;
    }
}

fs::perms access_of(const fs::path& path) { return fs::status(path).permissions(); }

TEST(DataHomeFiles, ANewDataHomeIsPrivateAndAnExistingOneKeepsItsAccess) {
    // The mask is fixed so the expected modes are exact: a parent made with 0777 ends as 0755,
    // while 0700 has no bits for 022 to clear. The checks below are all non-fatal, because an
    // early return would skip restoring the mask.
    const mode_t previous_umask = ::umask(022);
    struct Case {
        const char* name;
        std::function<std::string(const fs::path& data_home)> step;
        std::string success;
    };
    const Case cases[] = {{"logs folder", logs_outcome, "created"}, {"data lock", lock_outcome, "locked"}};
    for (const auto& [name, step, success] : cases) {
        TempDir temp;
        const fs::path fresh = temp / "a" / ".zel";
        EXPECT_EQ(step(fresh), success) << name;
        EXPECT_EQ(access_of(fresh), fs::perms(0700)) << name;
        EXPECT_EQ(access_of(temp / "a"), fs::perms(0755)) << name << ": parents are made as usual";

        // With the trailing slash the path's last component is empty and its parent_path() is
        // "b/.zel", so the home could be mistaken for a mere parent and get 0755.
        const fs::path with_slash = temp / "b" / ".zel/";
        EXPECT_EQ(step(with_slash), success) << name;
        EXPECT_EQ(access_of(temp / "b" / ".zel"), fs::perms(0700)) << name;

        const fs::path existing = temp / "existing";
        fs::create_directory(existing);
        fs::permissions(existing, fs::perms(0755));
        EXPECT_EQ(step(existing), success) << name;
        EXPECT_EQ(access_of(existing), fs::perms(0755)) << name << ": an existing home is left as it is";
    }
    ::umask(previous_umask);
}

}  // namespace
}  // namespace zeld::paths
