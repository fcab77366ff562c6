// The migration step: when it runs, what it copies, the state file it writes,
// and how a failure is rolled back.

#include "migrate/migration.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include "core/messages.h"
#include "migrate/legacy_home.h"
#include "migrate_test_support.h"

namespace zeld::migrate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TreeView;
using test::write_file;

const std::string kBackupPrefix = "migration-backup-";

// Builds the expected error from the same prefix and system error text that the migration reports,
// so a case names only the errno value and does not depend on how the platform words it.
std::string failure(int code) {
    return messages::with_prefix(messages::kMigrationFailedPrefix,
                                 platform::SystemError::from_code(code).text());
}

// A scratch folder holding a legacy home and a data home.
class MigrationTest : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order they are declared. Neither path is created here, so a test decides
    // by what it writes whether a home exists at all.
    test::TempDir dir;
    fs::path legacy = dir / "legacy";
    fs::path data_home = dir / "home" / ".zel";

    // Hands over the legacy folder and the fault flag as arguments. The rollback cases call the
    // form that takes a product name and set the environment variables instead.
    std::expected<MigrationSummary, std::string> migrate(bool fault = false) {
        return migrate_legacy_data(data_home, legacy, fault);
    }
};

// ---------------------------------------------------------------------------
// The decision.

struct DecisionCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get both
    // homes as arguments.
    void (*prepare)(const fs::path& legacy, const fs::path& data_home);
    // What migration_wanted must answer. It is also true for a case with expected_error, because
    // there the migration starts and fails later.
    bool migrates;
    // Set when the migration runs but cannot complete.
    std::optional<std::string> expected_error = std::nullopt;
};

void legacy_with_sessions(const fs::path& legacy) { write_file(legacy / "sessions" / "a.json", "{}"); }

// Three things decide: the legacy home must be a folder, the state file must not be there yet, and
// the data home must hold no folder under one of the data folder names. A link to a folder counts
// as a folder both for the legacy home and for a data folder name. A file under a data folder name
// does not block the start, and neither does a folder under the state file's name.
const DecisionCase kDecisionCases[] = {
    {"no_legacy_home", [](const fs::path&, const fs::path& home) { fs::create_directories(home / "logs"); },
     false},
    {"legacy_home_is_a_file",
     [](const fs::path& legacy, const fs::path& home) {
         write_file(legacy, "not a folder");
         fs::create_directories(home);
     },
     false},
    {"legacy_home_is_a_link_to_a_folder",
     [](const fs::path& legacy, const fs::path&) {
         // The legacy home itself may be a link and is then followed, unlike links found inside
         // it, which the odd entry cases expect to be left out.
         legacy_with_sessions(legacy.parent_path() / "real-legacy");
         fs::create_directory_symlink(legacy.parent_path() / "real-legacy", legacy);
     },
     true},
    {"state_file_present",
     [](const fs::path& legacy, const fs::path& home) {
         legacy_with_sessions(legacy);
         write_file(home / "migration-state.json", "{}");
     },
     false},
    // Not blocked, but the state file cannot then be written over the folder.
    {"state_file_name_is_a_folder",
     [](const fs::path& legacy, const fs::path& home) {
         legacy_with_sessions(legacy);
         fs::create_directories(home / "migration-state.json");
     },
     true, failure(EISDIR)},
    {"a_data_folder_present",
     [](const fs::path& legacy, const fs::path& home) {
         legacy_with_sessions(legacy);
         // An empty folder is enough to stop the import; what counts is the name, not the content.
         fs::create_directories(home / "profiles");
     },
     false},
    {"a_link_to_a_folder_named_like_a_data_folder",
     [](const fs::path& legacy, const fs::path& home) {
         legacy_with_sessions(legacy);
         // Needed first, since making a link does not create the folder it goes into.
         fs::create_directories(home);
         fs::create_directory_symlink(legacy, home / "storages");
     },
     false},
    {"a_file_named_like_a_data_folder",
     [](const fs::path& legacy, const fs::path& home) {
         // The legacy home has only profiles here, so the import has no use for the name sessions
         // and can finish. If it had to put a folder where the data home has a file, it would fail
         // with ENOTDIR, as one of the rollback cases shows.
         write_file(legacy / "profiles" / "p.json", "{}");
         write_file(home / "sessions", "a file, not a folder");
     },
     true},
    {"no_data_home_yet", [](const fs::path& legacy, const fs::path&) { legacy_with_sessions(legacy); }, true},
    {"empty_legacy_home", [](const fs::path& legacy, const fs::path&) { fs::create_directories(legacy); },
     true},
};

// TEST_P needs a class that is both a test fixture and a source of parameters. MigrationTest is
// already a fixture, so only the parameter interface is added to it.
class DecisionTest : public MigrationTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, MigratesOnlyWhenAllThreeChecksHold) {
    GetParam().prepare(legacy, data_home);
    // tree_view cannot walk a folder that does not exist, so a missing data home is represented by
    // an empty view.
    const TreeView before = fs::exists(data_home) ? test::tree_view(data_home) : TreeView{};

    // Asked before the migration runs: a completed run writes the state file, and the answer would
    // then be no.
    EXPECT_EQ(migration_wanted(data_home, legacy), GetParam().migrates);
    const auto result = migrate();

    if (GetParam().expected_error) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), *GetParam().expected_error);
        // The remaining checks read a summary, which a failed migration does not have.
        return;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->migrated, GetParam().migrates);
    if (!GetParam().migrates) {
        // A skipped migration returns a default summary, so no list, backup path or count may be
        // filled in.
        EXPECT_EQ(*result, MigrationSummary{});
        const TreeView after = fs::exists(data_home) ? test::tree_view(data_home) : TreeView{};
        EXPECT_EQ(after, before) << "a skipped migration touches no file";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecisionTest, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A full migration of a realistic legacy home.

// Nested folders, binary and empty files, non-ASCII names, empty folders, a link
// to a file, and credential files at the top and inside folders.
void build_realistic_legacy_home(const fs::path& legacy) {
    write_file(legacy / "sessions" / "2023" / "01" / "chat-1.json", R"({"title":"first"})");
    write_file(legacy / "sessions" / "2023" / "01" / "chat-2.json", std::string(70'000, 'z'));
    write_file(legacy / "sessions" / "index.bin", test::random_bytes(1 << 20, 7));
    write_file(legacy / "sessions" / "credentials", "copied: inside a folder it is ordinary data");
    fs::create_directories(legacy / "sessions" / "empty" / "deeper-empty");
    write_file(legacy / "settings" / "config.yaml", "theme: dark\n");
    write_file(legacy / "settings" / ".credentials.yml", "also copied below the top");
    write_file(legacy / "settings" / "empty-file", "");
    write_file(legacy / "attachments" / "Ünïcödé 文件 📎.png", test::random_bytes(4096, 3));
    write_file(legacy / "attachments" / "sub dir" / "name with spaces & 'quotes'.txt", "x");
    // The link has an absolute target inside the legacy home. The test expects even such a link to
    // be left out, and the file it points to is still copied under its own name.
    fs::create_symlink(legacy / "attachments" / "sub dir" / "name with spaces & 'quotes'.txt",
                       legacy / "attachments" / "link-to-file");
    ::chmod((legacy / "settings" / "config.yaml").c_str(), 0600);
    // An empty data folder is still copied and listed, whereas storages is not created here at all
    // and must be missing from the list.
    fs::create_directories(legacy / "profiles");
    // The two credential files at the top are reported as skipped, while the files with such names
    // inside sessions and settings are copied like other data. notes.txt is neither copied nor
    // reported.
    write_file(legacy / "credentials", "token=secret");
    write_file(legacy / ".credentials.yml", "key: secret");
    write_file(legacy / "notes.txt", "a top-level file that is not migrated");
}

TEST_F(MigrationTest, CopiesTheLegacyFoldersByteForByteAndLeavesTheLegacyHomeAlone) {
    build_realistic_legacy_home(legacy);
    // The data home holds only names that a backup excludes, so the migration has nothing to back
    // up and the summary must have no backup path.
    fs::create_directories(data_home / "logs");
    write_file(data_home / "desktop.lock", "");
    const TreeView legacy_before = test::tree_view(legacy);
    // The tree view does not record times, so this second snapshot is what shows a legacy item
    // that was rewritten with the same content.
    const auto legacy_times_before = test::modification_times(legacy);

    const auto result = migrate();

    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->migrated);
    // The names come in the migration's own order, which is not alphabetical: sessions, settings,
    // attachments, storages, profiles, less those the legacy home lacks.
    EXPECT_EQ(result->copied, (std::vector<std::string>{"sessions", "settings", "attachments", "profiles"}));
    EXPECT_EQ(result->skipped, (std::vector<std::string>{"credentials", ".credentials.yml"}));
    EXPECT_EQ(result->backup, std::nullopt) << "only logs and the lock were there";
    for (const auto& name : result->copied) {
        TreeView expected = test::tree_view(legacy / name);
        // tree_view follows links, so the legacy side shows link-to-file as a regular file with
        // content. It has to be taken out before the comparison, because the import drops it. For
        // the other folders the erase finds nothing.
        expected.erase("link-to-file");
        EXPECT_EQ(test::tree_view(data_home / name), expected) << name;
    }
    // Links are never followed; the file it names is copied in its own right.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_home / "attachments" / "link-to-file")));
    // Only the link is counted. The credential files are reported in skipped, and notes.txt is not
    // counted.
    EXPECT_EQ(result->left_out, 1u);
    for (const char* absent : {"storages", "credentials", ".credentials.yml", "notes.txt"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(data_home / absent))) << absent;
    }
    EXPECT_TRUE(test::names_starting_with(data_home, kBackupPrefix).empty());
    EXPECT_EQ(test::tree_view(legacy), legacy_before);
    EXPECT_EQ(test::modification_times(legacy), legacy_times_before);

    // The state file is compared byte by byte: keys in alphabetical order, two spaces of indent,
    // no line break at the end. The one item left out of the copy is not mentioned in it.
    EXPECT_EQ(read_file(data_home / "migration-state.json"),
              "{\n"
              "  \"backup\": null,\n"
              "  \"copied\": [\n"
              "    \"sessions\",\n"
              "    \"settings\",\n"
              "    \"attachments\",\n"
              "    \"profiles\"\n"
              "  ],\n"
              "  \"skipped\": [\n"
              "    \"credentials\",\n"
              "    \".credentials.yml\"\n"
              "  ],\n"
              "  \"status\": \"ok\"\n"
              "}");

    // The legacy home is still in place, but the state file and the copied folders now each stop a
    // second import.
    const auto again = migrate();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->migrated) << "a completed migration happens once";
}

// An application built without an older product to import from never reads one,
// though a legacy home with data is right there.
TEST_F(MigrationTest, AnApplicationWithoutALegacyProductImportsNothing) {
    build_realistic_legacy_home(legacy);
    // Both variables point at real folders, so the empty product name alone has to stop the
    // import, before the data home is even created.
    test::EnvGuard legacy_env("ZEL_LEGACY_HOME", legacy.string());
    test::EnvGuard app_data_env("APPDATA", dir.path().string());

    const auto result = migrate_legacy_data(data_home, "");

    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->migrated);
    EXPECT_FALSE(fs::exists(data_home));
}

TEST_F(MigrationTest, AnEmptyLegacyHomeStillWritesTheStateFileWithEmptyLists) {
    fs::create_directories(legacy);

    const auto result = migrate();

    ASSERT_TRUE(result) << result.error();
    // An empty legacy home still counts as migrated. Together with the state file this means later
    // starts do not look at it again.
    EXPECT_EQ(*result, (MigrationSummary{{}, {}, std::nullopt, true}));
    EXPECT_EQ(read_file(data_home / "migration-state.json"),
              "{\n  \"backup\": null,\n  \"copied\": [],\n  \"skipped\": [],\n  \"status\": \"ok\"\n}");
}

TEST_F(MigrationTest, BacksUpEarlierContentAndRecordsTheBackupPath) {
    // Quotes, backslashes and non-ASCII in the path are written as JSON string text.
    data_home = dir / "Dätä \"home\" \\ x";
    write_file(legacy / "sessions" / "s.json", "[]");
    write_file(legacy / "profiles" / "p.json", "{}");
    // The only item here that belongs in the backup. The log folder, the lock, the earlier backup
    // and the web view folder are all excluded by name.
    write_file(data_home / "desktop-state.json", R"({"workspace":"/w"})");
    write_file(data_home / "logs" / "sidecar.log", "log");
    write_file(data_home / "desktop.lock", "");
    write_file(data_home / "migration-backup-5" / "old.txt", "an earlier backup");
    // The web view profile of earlier Windows builds: its files are held open
    // while a web view runs, so a backup never takes them.
    write_file(data_home / "webview" / "EBWebView" / "Local State", "{}");

    const auto result = migrate();

    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup);
    const std::string backup_name = result->backup->filename().string();
    EXPECT_EQ(result->backup->parent_path(), data_home);
    ASSERT_TRUE(backup_name.starts_with(kBackupPrefix));
    // After the prefix the name may hold digits only; npos means that no other character was
    // found.
    EXPECT_EQ(backup_name.find_first_not_of("0123456789", kBackupPrefix.size()), std::string::npos);
    // Comparing the whole tree shows both that the item is there and that no excluded one came
    // along. The permission bits are worked out from the current umask, for example 0644 under a
    // umask of 022, so the test does not depend on the user's settings.
    EXPECT_EQ(
        test::tree_view(*result->backup),
        (TreeView{{"desktop-state.json", {'f', R"({"workspace":"/w"})", test::new_file_permissions()}}}));
    EXPECT_EQ(read_file(data_home / "migration-backup-5" / "old.txt"), "an earlier backup");

    // The folder name as JSON text must show it: each quote gains a backslash and each backslash
    // is doubled, while the non-ASCII letters stay as they are. The rest of the path goes in
    // unescaped, which relies on the scratch folder's own path having no quote or backslash.
    const std::string escaped_home = "Dätä \\\"home\\\" \\\\ x";
    EXPECT_EQ(read_file(data_home / "migration-state.json"),
              "{\n"
              "  \"backup\": \"" +
                  (dir.path() / escaped_home / backup_name).string() +
                  "\",\n"
                  "  \"copied\": [\n"
                  "    \"sessions\",\n"
                  "    \"profiles\"\n"
                  "  ],\n"
                  "  \"skipped\": [],\n"
                  "  \"status\": \"ok\"\n"
                  "}");
}

TEST(NeedsBackupTest, OnlyItemsBesidesTheExclusionsCallForABackup) {
    test::TempDir dir;
    // A data home that does not exist yet is no error; there is simply nothing to back up.
    EXPECT_FALSE(needs_backup(dir / "missing"));
    fs::create_directories(dir / "logs");
    write_file(dir / "desktop.lock", "");
    fs::create_directories(dir / "migration-backup-1");
    EXPECT_FALSE(needs_backup(dir.path()));
    // The state file's name is not on the exclusion list, so an item with that name calls for a
    // backup even when, as here, it is a folder.
    write_file(dir / "migration-state.json" / "x", "");
    EXPECT_TRUE(needs_backup(dir.path()));
}

TEST(BackupDataHomeTest, BackupsInQuickSuccessionGetTheirOwnFolders) {
    test::TempDir home;
    write_file(home / "desktop-state.json", "first");
    const auto first = backup_data_home(home.path());
    write_file(home / "desktop-state.json", "second");
    // Runs right after the first backup, so two backups taken at nearly the same moment must still
    // get different names. The first backup now lies in the data home as well, and the comparison
    // below shows that it is not copied into the second.
    const auto second = backup_data_home(home.path());

    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(test::tree_view(*first),
              (TreeView{{"desktop-state.json", {'f', "first", test::new_file_permissions()}}}));
    EXPECT_EQ(test::tree_view(*second),
              (TreeView{{"desktop-state.json", {'f', "second", test::new_file_permissions()}}}));
}

// ---------------------------------------------------------------------------
// Odd entries of the legacy home: left out and counted, never a failure, and
// never a way out of the legacy home.

const std::string kSecret = "root:$6$secret-hash:19000:0:99999:7:::";

struct OddEntryCase {
    const char* name;
    // Puts the odd entry into the legacy home; `outside` is a folder beside it
    // holding the file "secret" with kSecret.
    void (*add)(const fs::path& legacy, const fs::path& outside);
    // Counts entries, not what lies behind them: a link to a folder, or a folder that cannot be
    // read, is one item however much it holds.
    std::size_t left_out;
    // Last and with a default, so only the two cases that rely on permissions have to set it.
    bool needs_non_root = false;
};

const OddEntryCase kOddEntries[] = {
    {"dangling_link",
     [](const fs::path& legacy, const fs::path&) {
         fs::create_symlink(legacy / "gone", legacy / "attachments" / "dangling");
     },
     1},
    {"link_loop",
     [](const fs::path& legacy, const fs::path&) {
         // Each link names the other, so following either would never reach a file. Both are
         // entries of their own, which makes the count 2.
         fs::create_symlink(legacy / "attachments" / "loop-b", legacy / "attachments" / "loop-a");
         fs::create_symlink(legacy / "attachments" / "loop-a", legacy / "attachments" / "loop-b");
     },
     2},
    {"link_to_a_file_outside",
     [](const fs::path& legacy, const fs::path& outside) {
         fs::create_symlink(outside / "secret", legacy / "attachments" / "shadow");
     },
     1},
    {"relative_link_out",
     [](const fs::path& legacy, const fs::path&) {
         // The target is kept as written and is resolved from the folder holding the link: the
         // first .. leads from attachments to the legacy home, the second to the scratch folder,
         // and from there outside/secret is the file beside the legacy home.
         fs::create_symlink("../../outside/secret", legacy / "attachments" / "up");
     },
     1},
    {"link_to_a_folder_outside",
     [](const fs::path& legacy, const fs::path& outside) {
         fs::create_directory_symlink(outside, legacy / "attachments" / "away");
     },
     1},
    {"link_to_a_folder_inside",
     [](const fs::path& legacy, const fs::path&) {
         // The target is inside the legacy home and would be copied anyway; following the link
         // would put the sessions into the data home a second time, under attachments.
         fs::create_directory_symlink(legacy / "sessions", legacy / "attachments" / "folder-link");
     },
     1},
    {"top_level_link_to_a_folder_outside",
     [](const fs::path& legacy, const fs::path& outside) {
         // The link takes the place of a whole data folder. If it were followed, the outside
         // folder would arrive in the data home as storages.
         fs::create_directory_symlink(outside, legacy / "storages");
     },
     1},
    {"top_level_file_named_like_a_data_folder",
     [](const fs::path& legacy, const fs::path&) { write_file(legacy / "storages", "a file"); }, 1},
    {"fifo",
     [](const fs::path& legacy, const fs::path&) {
         // Opening a pipe for reading waits until someone opens it for writing, and nobody does
         // here, so a copy that tried to read it would hang instead of failing.
         ASSERT_EQ(::mkfifo((legacy / "attachments" / "pipe").c_str(), 0600), 0);
     },
     1},
    {"unreadable_file",
     [](const fs::path& legacy, const fs::path&) {
         write_file(legacy / "attachments" / "locked.bin", "no access");
         ::chmod((legacy / "attachments" / "locked.bin").c_str(), 0);
     },
     1, true},
    {"unreadable_folder",
     [](const fs::path& legacy, const fs::path&) {
         write_file(legacy / "attachments" / "locked" / "inner.txt", "no access");
         ::chmod((legacy / "attachments" / "locked").c_str(), 0);
     },
     1, true},
};

// Looks at the content of regular files, and tree_view also reads a file through a link. The check
// therefore finds the secret whether its bytes were copied or a link to the file was recreated in
// the data home.
bool holds_text(const fs::path& root, const std::string& needle) {
    for (const auto& [path, item] : test::tree_view(root)) {
        if (item.content.find(needle) != std::string::npos) return true;
    }
    return false;
}

class OddEntryTest : public MigrationTest, public ::testing::WithParamInterface<OddEntryCase> {};

TEST_P(OddEntryTest, IsLeftOutAndCountedWhileTheRestIsImported) {
    const auto& c = GetParam();
    if (c.needs_non_root && ::geteuid() == 0) GTEST_SKIP() << "root reads whatever the permissions say";
    write_file(legacy / "sessions" / "s.json", "[1]");
    write_file(legacy / "attachments" / "a.txt", "kept");
    // Lies beside the legacy home, not in it, so this text can reach the data home only if the
    // import follows a link out.
    write_file(dir / "outside" / "secret", kSecret);
    c.add(legacy, dir / "outside");

    const auto result = migrate();

    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->migrated);
    EXPECT_EQ(result->left_out, c.left_out);
    EXPECT_EQ(read_file(data_home / "sessions" / "s.json"), "[1]");
    EXPECT_EQ(read_file(data_home / "attachments" / "a.txt"), "kept");
    // Two of the cases put something other than a folder at storages in the legacy home; neither a
    // copy nor a link of it may appear here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_home / "storages")));
    EXPECT_FALSE(holds_text(data_home, kSecret)) << "content from outside the legacy home";
    EXPECT_TRUE(fs::is_regular_file(data_home / "migration-state.json"));
    // Items that were left out do not keep the import open: the state file is written all the
    // same, and the next start does not try them again.
    const auto again = migrate();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->migrated);
}

INSTANTIATE_TEST_SUITE_P(Cases, OddEntryTest, ::testing::ValuesIn(kOddEntries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures before the copy begins: nothing is copied and nothing rolled back.

TEST_F(MigrationTest, FailuresBeforeTheCopyLeaveNoDataFolders) {
    legacy_with_sessions(legacy);
    write_file(dir / "plain-file", "");
    // The parent of this data home is a regular file, so creating the folder fails with ENOTDIR
    // before any copying.
    data_home = dir / "plain-file" / "home";
    EXPECT_EQ(migrate().error(), failure(ENOTDIR)) << "the data home cannot be created";
}

// A link at the top of the data home is left out of the backup and left alone.
TEST_F(MigrationTest, ALinkInTheDataHomeIsLeftOutOfTheBackup) {
    legacy_with_sessions(legacy);
    write_file(data_home / "desktop-state.json", "{}");
    // The link leads to the legacy home. A backup that followed it would copy all the legacy data
    // into the backup folder.
    fs::create_directory_symlink(dir / "legacy", data_home / "elsewhere");

    const auto result = migrate();

    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup);
    EXPECT_EQ(result->left_out, 0u) << "what the backup leaves out is not the import's";
    EXPECT_TRUE(fs::exists(*result->backup / "desktop-state.json"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(*result->backup / "elsewhere")));
    EXPECT_TRUE(fs::is_symlink(data_home / "elsewhere"));
}

// ---------------------------------------------------------------------------
// Rollback.

struct RollbackCase {
    const char* name;
    // Breaks the migration; the first copied folders (sessions, settings) are
    // copied before the failure whenever the legacy home allows it.
    void (*break_it)(const fs::path& legacy, const fs::path& data_home);
    // Repairs the cause so that the next start succeeds.
    void (*repair)(const fs::path& legacy, const fs::path& data_home);
    // Sets ZEL_DESKTOP_MIGRATE_FAIL to 1 for the first start, which must then end with the
    // injected fault message.
    bool fault_switch;
    std::string expected_error;
};

void remove_item(const fs::path& path) { fs::remove_all(path); }

// 524,288 bytes. It has to be larger than the biggest file SetUp writes, 100,000 bytes, and
// smaller than the file meant to fail, which is one byte longer than the limit.
constexpr std::size_t kFileSizeLimit = 512 * 1024;

// Limits the size of any file this process writes (a write past it fails with
// EFBIG rather than raising SIGXFSZ) until the end of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit is lowered; by default the signal would end the whole test
        // process at the first write past the limit.
        previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        // Starts from the saved values so that only the soft limit changes. The hard limit stays
        // as it was, because a process without privileges could not raise it again in the
        // destructor.
        struct rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another scope
    // still needs them lowered.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved_ {};
    sighandler_t previous_handler_ = SIG_DFL;
};

// The last two cases both fail at attachments, which comes after sessions and settings in the copy
// order, so there is earlier work to undo. They break different sides: one puts a file that is too
// large into the legacy home, the other a user's file where the data home needs a folder. That
// file is in the way but is not the import's, so it must survive the rollback.
const RollbackCase kRollbackCases[] = {
    {"fault_switch", [](const fs::path&, const fs::path&) {}, [](const fs::path&, const fs::path&) {}, true,
     std::string(messages::kMigrationInjectedFault)},
    // A file larger than the process may write: the copy's write fails.
    {"write_fails",
     [](const fs::path& legacy, const fs::path&) {
         // The file is 524,289 bytes long: the first 524,288 can be written and the last one
         // cannot, so the copy breaks off with a partial file already on disk.
         write_file(legacy / "attachments" / "big.bin", std::string(kFileSizeLimit + 1, 'b'));
     },
     [](const fs::path& legacy, const fs::path&) { remove_item(legacy / "attachments" / "big.bin"); }, false,
     failure(EFBIG)},
    {"data_home_file_named_like_a_data_folder",
     [](const fs::path&, const fs::path& data_home) { write_file(data_home / "attachments", "user data"); },
     [](const fs::path&, const fs::path& data_home) { remove_item(data_home / "attachments"); }, false,
     failure(ENOTDIR)},
};

class RollbackTest : public MigrationTest, public ::testing::WithParamInterface<RollbackCase> {
protected:
    void SetUp() override {
        write_file(legacy / "sessions" / "deep" / "s.json", "[1,2,3]");
        write_file(legacy / "settings" / "config.yaml", "a: b");
        write_file(legacy / "attachments" / "a.bin", test::random_bytes(100'000, 9));
        write_file(legacy / "storages" / "kv.db", test::random_bytes(10'000, 11));
        // This file and the one below are not excluded from a backup, so a backup is due before
        // the copy, and the test can check that a failed start removes it again. The three items
        // after them must never appear in one.
        write_file(data_home / "desktop-state.json", R"({"workspace":"/w"})");
        write_file(data_home / "notes" / "keep.txt", "earlier user data");
        write_file(data_home / "logs" / "sidecar.log", "log");
        write_file(data_home / "desktop.lock", "");
        write_file(data_home / "webview" / "EBWebView" / "Local State", "{}");
    }
};

// The data home is left as it was: the import's copies, its record and the
// backup it made are gone (the data home's own items were never changed), so
// failed starts do not pile up backups.
TEST_P(RollbackTest, LeavesTheDataHomeAsItWasAndTheNextStartMigrates) {
    const auto& c = GetParam();
    c.break_it(legacy, data_home);
    // Taken after break_it and before the migration, so the comparison also covers the user's file
    // that causes the ENOTDIR case.
    const TreeView before = test::tree_view(data_home);
    const TreeView legacy_before = test::tree_view(legacy);

    {
        test::EnvGuard legacy_env("ZEL_LEGACY_HOME", legacy.string());
        test::EnvGuard fault_env("ZEL_DESKTOP_MIGRATE_FAIL",
                                 c.fault_switch ? std::optional("1") : std::nullopt);
        // Set only now, because break_it has to write the file that is over the limit, and that
        // write would fail too.
        FileSizeLimit limit(kFileSizeLimit);
        // The override variable takes precedence over the product name when the legacy home is
        // looked up, so the name has no influence on the path here.
        const auto result = migrate_legacy_data(data_home, "Tessaly");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected_error);
    }

    // The tree view includes any staging folder, import record or backup, so a single comparison
    // shows leftovers as well as lost or changed items.
    EXPECT_EQ(test::tree_view(data_home), before);
    EXPECT_FALSE(fs::exists(data_home / "migration-state.json"));
    EXPECT_TRUE(test::names_starting_with(data_home, kBackupPrefix).empty());
    EXPECT_EQ(test::tree_view(legacy), legacy_before);

    c.repair(legacy, data_home);
    test::EnvGuard legacy_env("ZEL_LEGACY_HOME", legacy.string());
    test::EnvGuard fault_env("ZEL_DESKTOP_MIGRATE_FAIL", std::nullopt);
    const auto next = migrate_legacy_data(data_home, "Tessaly");
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(next->migrated);
    EXPECT_TRUE(fs::is_regular_file(data_home / "migration-state.json"));
    EXPECT_EQ(test::tree_view(data_home / "sessions"), test::tree_view(legacy / "sessions"));
    const auto backups = test::names_starting_with(data_home, kBackupPrefix);
    // Exactly one, made by the start that succeeded; a second would be left over from the failed
    // one.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(test::tree_view(data_home / backups[0]).count("notes/keep.txt"), 1u);
    EXPECT_EQ(test::tree_view(data_home / backups[0]).count("webview"), 0u) << "never backed up";
    EXPECT_EQ(next->backup, data_home / backups[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, RollbackTest, ::testing::ValuesIn(kRollbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rollback removes only what the import can have made: folders it moved into
// place (the names its record lists), the state file, its staging folder, record
// and its own backup; a file or link of the user's at those names stays, and so
// does every other backup.
TEST(RollbackMigrationTest, RemovesOnlyWhatTheImportCanHaveMade) {
    test::TempDir home;
    write_file(home / "sessions" / "copied.json", "{}");
    write_file(home / "migration-state.json", "{}");
    write_file(home / "migration-import" / "settings" / "staged.json", "{}");
    write_file(home / "migration-import.json", "{}");
    write_file(home / "migration-backup-7" / "desktop-state.json", "made by this import");
    write_file(home / "migration-backup-6" / "desktop-state.json", "an earlier backup");
    // The record lists settings, but what stands at that name is a file. The import puts only
    // folders there, so this cannot be its own and has to stay.
    write_file(home / "settings", "a file of the user's");
    write_file(home / "attachments" / "mine.txt", "a folder of the user's, not in the record");
    write_file(home / "elsewhere" / "target", "t");
    // Both links stand at names that the record lists. The rollback must neither remove them nor
    // go through them, which the target file checked at the end shows.
    fs::create_symlink(home / "elsewhere" / "target", home / "profiles");
    fs::create_directory_symlink(home / "elsewhere", home / "storages");
    ImportRecord record;
    record.phase = ImportRecord::Phase::Moving;
    record.backup = "migration-backup-7";
    // attachments is missing on purpose: a folder under a data folder name may be removed only if
    // the record lists it.
    record.copied = {"sessions", "settings", "storages", "profiles"};

    // Besides undoing the import, the call turns the cause it is given into the error text for the
    // user.
    const std::string text = rollback_migration(home.path(), record, platform::SystemError::from_code(EIO));

    EXPECT_EQ(text, failure(EIO));
    for (const char* gone : {"sessions", "migration-state.json", "migration-import", "migration-import.json",
                             "migration-backup-7"}) {
        EXPECT_FALSE(fs::exists(home / gone)) << gone;
    }
    EXPECT_EQ(read_file(home / "settings"), "a file of the user's");
    EXPECT_EQ(read_file(home / "attachments" / "mine.txt"), "a folder of the user's, not in the record");
    EXPECT_EQ(read_file(home / "migration-backup-6" / "desktop-state.json"), "an earlier backup");
    EXPECT_TRUE(fs::is_symlink(home / "profiles"));
    EXPECT_TRUE(fs::is_symlink(home / "storages"));
    EXPECT_EQ(read_file(home / "elsewhere" / "target"), "t");
}

TEST(RollbackMigrationTest, AFolderNamedLikeTheStateFileIsKept) {
    test::TempDir home;
    fs::create_directories(home / "migration-state.json");
    ImportRecord record;
    record.phase = ImportRecord::Phase::Moving;

    // Without a system error the cause is the fault switch, and its message is returned as it
    // stands. The state file's name is spared here because a folder is there, and the import
    // writes only a file under that name.
    EXPECT_EQ(rollback_migration(home.path(), record, std::nullopt), messages::kMigrationInjectedFault);
    EXPECT_TRUE(fs::is_directory(home / "migration-state.json"));
}

// A record names its backup by a plain folder name; one that names anything else
// is no record of this shell's, and nothing it names is removed.
TEST(ImportRecordTest, ReadsBackWhatWasWrittenAndRefusesWhatLeadsElsewhere) {
    ImportRecord record;
    record.phase = ImportRecord::Phase::Moving;
    record.backup = "migration-backup-1700000000123";
    record.copied = {"sessions", "profiles"};
    record.skipped = {"credentials"};
    record.left_out = 4;
    // Every field is set to something other than its default, so a field lost in writing or
    // reading would make the two records differ.
    EXPECT_EQ(parse_import_record(import_record_json(record)), record);
    EXPECT_EQ(parse_import_record(import_record_json(ImportRecord{})), ImportRecord{});

    // The rollback deletes what a record names, so reading has to be strict.
    // migration-backup-1/../x begins with the right prefix and still leads elsewhere, which is why
    // checking the prefix is not enough. logs is a real folder of the data home but not one the
    // import copies, and a list entry that is not a string spoils the whole record.
    for (const char* text :
         {"", "[]", "{\"phase\":\"done\"}", "{\"phase\":\"copying\",\"backup\":\"../../etc\"}",
          "{\"phase\":\"copying\",\"backup\":\"migration-backup-1/../x\"}",
          "{\"phase\":\"moving\",\"copied\":[\"logs\"]}", "{\"phase\":\"moving\",\"copied\":[1]}"}) {
        EXPECT_EQ(parse_import_record(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace zeld::migrate
