// Fatal failures on any thread after the crash hook is installed: each appends one
// record to logs/crash.log (recreating the folder), keeps earlier records, ends the
// process abnormally, and leaves no sidecar behind.

#include "app/crash_hook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/fifo_in_place.h"
#include "support/file_text.h"

extern char** environ;

namespace zeld::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::read_file;

// Signal 0 sends nothing and only asks whether the process exists; one that has ended but is not
// yet reaped still counts as alive.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// wait_status is the raw value from waitpid, to be read with WIFSIGNALED and WTERMSIG.
struct CrashRun {
    int wait_status = 0;
    pid_t sidecar_pid = 0;
    std::string standard_error;
};

// Runs crash_host in `mode` and waits for it to end.
CrashRun run_crash_host(const fs::path& home, const std::string& mode) {
    // Files instead of pipes let the host write freely while the test sits in waitpid, with nobody
    // reading.
    const fs::path stdout_file = home.parent_path() / "host.out";
    const fs::path stderr_file = home.parent_path() / "host.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string host = ZELD_CRASH_HOST;
    const std::string entry = std::string(ZELD_FIXTURES_DIR) + "/contract-sidecar.js";
    std::vector<std::string> args = {host, home.string(), mode, "/usr/bin/node", entry};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    CrashRun run;
    EXPECT_EQ(::waitpid(pid, &run.wait_status, 0), pid);
    // When the host ends before its ready line, sscanf matches nothing and the pid stays 0.
    std::sscanf(read_file(stdout_file).c_str(), "ready %d", &run.sidecar_pid);
    run.standard_error = read_file(stderr_file);
    return run;
}

// Polls every 10 ms, since the sidecar is not a child of the test and waitpid cannot be used on
// it. Existence is checked before the deadline, so a process already gone passes even with a limit
// of 0.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class CrashHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart; leftovers under the same name go
        // first, so no old crash.log is read.
        root_ = fs::temp_directory_path() / ("zeld-crash-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        home_ = root_ / "home";
        fs::create_directories(home_ / "logs");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path crash_log() const { return home_ / "logs" / "crash.log"; }

    fs::path root_;
    fs::path home_;
};

// An empty message also drops the colon after the place, so a signal's record is a single line.
TEST(CrashRecord, HasTheLeadInThePlaceAndTheMessage) {
    EXPECT_EQ(crash_record("src/app/x.cpp:12:7", "boom"),
              "zeld fatal failure at src/app/x.cpp:12:7:\nboom\n");
    EXPECT_EQ(crash_record("signal SIGSEGV", ""), "zeld fatal failure at signal SIGSEGV\n");
}

TEST_F(CrashHookTest, EachKindOfFatalFailureAppendsItsRecordAndEndsTheProcessWithoutItsSidecar) {
    // Only start and end are compared, as the line number in crash_host.cpp between them may
    // change. For a signal both match the same single line.
    struct Case {
        const char* mode;
        int signal;
        std::string record_start;
        std::string record_end;
    };
    // An uncaught exception ends in std::terminate, which aborts, hence SIGABRT. A stack overflow
    // arrives as SIGSEGV, and its handler can run only because the host's threads take an
    // alternate signal stack.
    const Case cases[] = {
        {"fatal", SIGABRT,
         "zeld fatal failure at tests/app/crash_host.cpp:", ":\nthe boot lost its window\n"},
        {"throw", SIGABRT, "zeld fatal failure at an unknown place:\n",
         "uncaught exception: unexpected state\n"},
        {"segv", SIGSEGV, "zeld fatal failure at signal SIGSEGV\n", "SIGSEGV\n"},
        {"trap", SIGTRAP, "zeld fatal failure at signal SIGTRAP\n", "SIGTRAP\n"},
        {"overflow", SIGSEGV, "zeld fatal failure at signal SIGSEGV\n", "SIGSEGV\n"},
    };
    const std::string earlier = "zeld fatal failure at an earlier run\n";
    std::ofstream(crash_log()) << earlier;

    std::string expected_log = earlier;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The cases share one data home, so the log grows from run to run; what follows this
        // snapshot is the new record.
        const auto before = read_file(crash_log());
        const CrashRun run = run_crash_host(home_, c.mode);

        ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << "status " << run.wait_status;
        EXPECT_EQ(WTERMSIG(run.wait_status), c.signal);
        // A pid of 0 would make kill ask about the test's own process group, which always exists.
        ASSERT_GT(run.sidecar_pid, 0);
        EXPECT_TRUE(gone_within(run.sidecar_pid, 5s)) << "the sidecar outlived the shell";

        const std::string log = read_file(crash_log());
        // Must hold before the cut below: substr throws when the log is shorter than the snapshot.
        ASSERT_TRUE(log.starts_with(before)) << "earlier records must be kept";
        const std::string record = log.substr(before.size());
        EXPECT_TRUE(record.starts_with(c.record_start)) << record;
        EXPECT_TRUE(record.ends_with(c.record_end)) << record;
        EXPECT_NE(run.standard_error.find(record), std::string::npos)
            << "the usual report still goes to stderr";
    }
}

TEST_F(CrashHookTest, RecreatesTheLogsFolderWhenItWasDeleted) {
    fs::remove_all(home_ / "logs");
    const CrashRun run = run_crash_host(home_, "fatal");
    ASSERT_TRUE(WIFSIGNALED(run.wait_status));
    EXPECT_NE(read_file(crash_log()).find("the boot lost its window"), std::string::npos);
}

TEST_F(CrashHookTest, ANewLogIsReadableByTheUserOnly) {
    // With 022 a file requested as 0666 would come out as 0644, so 0600 shows that the host itself
    // narrows the mode; a stricter umask such as 077 would hide the difference.
    const mode_t previous_umask = ::umask(022);  // inherited by the host
    const CrashRun run = run_crash_host(home_, "fatal");
    ::umask(previous_umask);
    ASSERT_TRUE(WIFSIGNALED(run.wait_status));
    EXPECT_EQ(fs::status(crash_log()).permissions(), fs::perms(0600));
}

// A pipe in the place of the crash log is skipped: the process still ends at once.
TEST_F(CrashHookTest, APipeInThePlaceOfTheLogDoesNotHoldTheEndUp) {
    // Opening a FIFO for writing normally blocks until a reader opens it, which would keep the
    // host from ending.
    testing_support::make_fifo(crash_log());
    CrashRun run;
    EXPECT_TRUE(
        testing_support::finishes_within(10s, crash_log(), [&] { run = run_crash_host(home_, "fatal"); }));
    EXPECT_TRUE(WIFSIGNALED(run.wait_status)) << "status " << run.wait_status;
    EXPECT_NE(run.standard_error.find("the boot lost its window"), std::string::npos);
}

// A link in the place of the crash log is never followed: what it names stays
// as it was, and the record still reaches standard error.
TEST_F(CrashHookTest, ALinkInThePlaceOfTheLogIsNotWrittenThrough) {
    // The target holds known text outside the data home, so even one appended byte shows up in the
    // comparison.
    const fs::path target = root_ / "elsewhere.txt";
    std::ofstream(target) << "kept\n";
    fs::create_symlink(target, crash_log());
    const CrashRun run = run_crash_host(home_, "fatal");
    EXPECT_TRUE(WIFSIGNALED(run.wait_status)) << "status " << run.wait_status;
    EXPECT_EQ(read_file(target), "kept\n");
    EXPECT_TRUE(fs::is_symlink(crash_log()));
    EXPECT_NE(run.standard_error.find("the boot lost its window"), std::string::npos);
}

}  // namespace
}  // namespace zeld::app
