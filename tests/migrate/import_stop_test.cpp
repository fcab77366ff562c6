// An import stopped part-way, for real: the migration runs in a child process
// that is killed (SIGKILL) or asked to stop (SIGTERM, through the console event
// waiter the shell uses) at a chosen item of its copy. Whatever the moment, the
// data home then holds nothing of the import, and the next start imports all of
// it, with one backup.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "core/messages.h"
#include "migrate/migration.h"
#include "migrate_test_support.h"
#include "platform/console_events.h"

namespace zeld::migrate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TreeView;
using test::write_file;

constexpr int kSessionFiles = 1000;
constexpr int kSettingsFiles = 200;
constexpr int kCancelledExit = 3;

void build_legacy_home(const fs::path& legacy) {
    for (int i = 0; i < kSessionFiles; ++i)
        write_file(legacy / "sessions" / std::to_string(i % 20) / ("s" + std::to_string(i) + ".json"),
                   "{\"session\":" + std::to_string(i) + "}");
    for (int i = 0; i < kSettingsFiles; ++i)
        write_file(legacy / "settings" / ("k" + std::to_string(i)), std::to_string(i));
    write_file(legacy / "profiles" / "big.bin", test::random_bytes(1 << 20, 5));
}

enum class Stop { Kill, Terminate };

struct StopCase {
    const char* name;
    Stop how;
    int at_item;  // the stop check's call at which the stop comes
};

// The backup takes the first few checks (the data home holds two items); the
// copy of the legacy home the rest, 1,227.
const StopCase kStops[] = {
    {"kill_during_backup", Stop::Kill, 2},
    {"kill_early_in_copy", Stop::Kill, 10},
    {"kill_mid_copy", Stop::Kill, 600},
    {"kill_at_last_item", Stop::Kill, kSessionFiles + kSettingsFiles + 27},
    {"terminate_mid_copy", Stop::Terminate, 600},
    {"terminate_during_backup", Stop::Terminate, 2},
};

// ThreadSanitizer keeps a thread of its own, and a thread started after a fork of
// a process with threads is not supported there: the console event waiter would
// never see the request.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

std::atomic<bool> g_terminate_requested{false};

void wait_for_the_request() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_terminate_requested.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The child: the migration, stopped at `at_item`. Exits kCancelledExit when the
// import ended as cancelled; never returns.
[[noreturn]] void run_child(const fs::path& data_home, const fs::path& legacy, const StopCase& c) {
    if (c.how == Stop::Terminate) {
        platform::block_console_events();
        if (!platform::start_console_event_waiter([] { g_terminate_requested.store(true); })) ::_exit(10);
    }
    int calls = 0;
    const auto stop_check = [&] {
        if (++calls == c.at_item) {
            ::kill(::getpid(), c.how == Stop::Kill ? SIGKILL : SIGTERM);
            // The request arrives here, during the copy: the waiter thread has
            // taken it before the copy goes on, however slow the machine.
            if (c.how == Stop::Terminate) wait_for_the_request();
        }
        return g_terminate_requested.load();
    };
    const auto result = migrate_legacy_data(data_home, legacy, false, stop_check);
    if (!result && result.error() == messages::kBootCancelled) ::_exit(kCancelledExit);
    ::_exit(result ? 0 : 1);
}

class ImportStopTest : public ::testing::TestWithParam<StopCase> {
protected:
    test::TempDir dir;
    fs::path legacy = dir / "legacy";
    fs::path data_home = dir / "home";
};

TEST_P(ImportStopTest, LeavesNothingOfTheImportAndTheNextStartImportsAll) {
    const auto& c = GetParam();
    if (c.how == Stop::Terminate && kThreadSanitizer)
        GTEST_SKIP() << "the console event waiter cannot start in a forked child under ThreadSanitizer";
    build_legacy_home(legacy);
    write_file(data_home / "desktop-state.json", R"({"workspace":"/w"})");
    write_file(data_home / "notes" / "keep.txt", "the user's own");
    const TreeView legacy_before = test::tree_view(legacy);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_child(data_home, legacy, c);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.how == Stop::Kill) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), kCancelledExit) << "a stop request ends the import as cancelled";
        // Ended cleanly: undone in full, backup included.
        EXPECT_FALSE(fs::exists(data_home / "migration-import"));
        EXPECT_FALSE(fs::exists(data_home / "migration-import.json"));
        EXPECT_TRUE(test::names_starting_with(data_home, "migration-backup-").empty());
    }

    // Nothing of the import is in place, and the state file is absent.
    for (const char* name : {"sessions", "settings", "attachments", "storages", "profiles"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(data_home / name))) << name;
    EXPECT_FALSE(fs::exists(data_home / "migration-state.json"));
    EXPECT_EQ(read_file(data_home / "notes" / "keep.txt"), "the user's own");

    const auto next = migrate_legacy_data(data_home, legacy, false);

    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(next->migrated);
    EXPECT_EQ(next->copied, (std::vector<std::string>{"sessions", "settings", "profiles"}));
    for (const auto& name : next->copied)
        EXPECT_EQ(test::tree_view(data_home / name), test::tree_view(legacy / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(data_home / "migration-state.json"));
    EXPECT_FALSE(fs::exists(data_home / "migration-import"));
    EXPECT_FALSE(fs::exists(data_home / "migration-import.json"));
    const auto backups = test::names_starting_with(data_home, "migration-backup-");
    ASSERT_EQ(backups.size(), 1u) << "the stopped import's backup does not stay beside the new one";
    EXPECT_EQ(read_file(data_home / backups[0] / "notes" / "keep.txt"), "the user's own");
    EXPECT_EQ(test::tree_view(legacy), legacy_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportStopTest, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped while moving the finished copies into place: the next start finishes
// the move (the copies were complete) and writes the state file, whatever part
// of the move was done.
TEST(ImportResumeTest, AnImportStoppedWhileMovingIsFinished) {
    test::TempDir dir;
    const fs::path home = dir.path();
    write_file(home / "settings" / "moved.json", "already in place");
    write_file(home / "migration-import" / "sessions" / "staged.json", "still staged");
    write_file(home / "migration-backup-42" / "desktop-state.json", "{}");
    ImportRecord record;
    record.phase = ImportRecord::Phase::Moving;
    record.backup = "migration-backup-42";
    record.copied = {"sessions", "settings"};
    record.skipped = {"credentials"};
    record.left_out = 2;
    write_file(home / "migration-import.json", import_record_json(record));

    const auto result = migrate_legacy_data(home, dir / "no-legacy-home", false);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(
        *result,
        (MigrationSummary{{"sessions", "settings"}, {"credentials"}, home / "migration-backup-42", true, 2}));
    EXPECT_EQ(read_file(home / "sessions" / "staged.json"), "still staged");
    EXPECT_EQ(read_file(home / "settings" / "moved.json"), "already in place");
    EXPECT_EQ(read_file(home / "migration-state.json"), migration_state_json(*result));
    EXPECT_FALSE(fs::exists(home / "migration-import"));
    EXPECT_FALSE(fs::exists(home / "migration-import.json"));
    EXPECT_TRUE(fs::exists(home / "migration-backup-42" / "desktop-state.json"));
}

// A move that cannot be finished (a staged copy went missing) is undone, and
// the start after imports afresh; a record that is not one is undone as far as
// the staging folder goes.
TEST(ImportResumeTest, AnUnfinishableOrUnreadableRecordIsUndone) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    write_file(dir / "legacy" / "sessions" / "a.json", "{}");
    write_file(home / "settings" / "moved.json", "{}");
    fs::create_directories(home / "migration-import");
    ImportRecord record;
    record.phase = ImportRecord::Phase::Moving;
    record.copied = {"sessions", "settings"};
    write_file(home / "migration-import.json", import_record_json(record));

    const auto failed = migrate_legacy_data(home, dir / "legacy", false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(messages::kMigrationFailedPrefix)) << failed.error();
    EXPECT_FALSE(fs::exists(home / "settings"));
    EXPECT_FALSE(fs::exists(home / "migration-import.json"));

    write_file(home / "migration-import" / "sessions" / "partial.json", "{");
    write_file(home / "migration-import.json", "not a record");
    const auto next = migrate_legacy_data(home, dir / "legacy", false);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->copied, std::vector<std::string>{"sessions"});
    EXPECT_EQ(read_file(home / "sessions" / "a.json"), "{}");
    EXPECT_FALSE(fs::exists(home / "sessions" / "partial.json"));
}

}  // namespace
}  // namespace zeld::migrate
