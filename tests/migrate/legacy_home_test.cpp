// Where the legacy home is, the test switch, the backup exclusions and the lossy
// text form of names and paths.

#include "migrate/legacy_home.h"

#include <gtest/gtest.h>

#include "migrate_test_support.h"
#include "text/utf8.h"

namespace zeld::migrate {
namespace {

using test::EnvGuard;

// nullopt leaves the variable unset, which is a different input from an empty string; expected is
// the resulting path as text.
struct LegacyHomeCase {
    const char* name;
    std::optional<std::string> legacy_override;
    std::optional<std::string> app_data;
    std::optional<std::string> home;
    std::string expected;
};

// The sources are tried in order: ZEL_LEGACY_HOME as it stands, then APPDATA with the product name
// appended, then HOME with AppData/Roaming and the product name. An override or APPDATA that is
// empty counts as not given, as does an override that is not valid UTF-8, but an empty HOME is
// still used: it gives the relative path AppData/Roaming/Tessaly.
const LegacyHomeCase kLegacyHomeCases[] = {
    {"override_wins", "/old/tessaly", "/roaming", "/home/u", "/old/tessaly"},
    {"override_relative_is_kept", "rel/dir", "/roaming", "/home/u", "rel/dir"},
    {"empty_override_uses_app_data", "", "/roaming", "/home/u", "/roaming/Tessaly"},
    {"non_unicode_override_uses_app_data", "/old/\xff", "/roaming", "/home/u", "/roaming/Tessaly"},
    {"app_data_when_no_override", std::nullopt, "/roaming", "/home/u", "/roaming/Tessaly"},
    {"empty_app_data_uses_home", std::nullopt, "", "/home/u", "/home/u/AppData/Roaming/Tessaly"},
    {"no_app_data_uses_home", std::nullopt, std::nullopt, "/home/u", "/home/u/AppData/Roaming/Tessaly"},
    {"empty_home_gives_relative_path", std::nullopt, std::nullopt, "", "AppData/Roaming/Tessaly"},
};

class LegacyHomeTest : public ::testing::TestWithParam<LegacyHomeCase> {};

TEST_P(LegacyHomeTest, ResolvesFirstUsableSource) {
    const auto& c = GetParam();
    EnvGuard legacy("ZEL_LEGACY_HOME", c.legacy_override);
    EnvGuard app_data("APPDATA", c.app_data);
    EnvGuard home("HOME", c.home);
    // Cleared so that a value from the machine running the test cannot stand in for HOME.
    EnvGuard profile("USERPROFILE", std::nullopt);

    EXPECT_EQ(legacy_home_dir("Tessaly").native(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LegacyHomeTest, ::testing::ValuesIn(kLegacyHomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MigrationFaultSwitchTest, OnlyExactlyOneTurnsItOn) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true}, {"true", false}, {"01", false}, {" 1", false},   {"1 ", false},
        {"", false}, {"11", false},   {"0", false},  {"\xff", false}, {std::nullopt, false},
    };
    for (const auto& [value, expected] : cases) {
        // One guard per round, so each value is gone again before the next one is set.
        EnvGuard fault("ZEL_DESKTOP_MIGRATE_FAIL", value);
        EXPECT_EQ(migration_fault_requested(), expected) << "value: " << value.value_or("(unset)");
    }
}

TEST(BackupExclusionTest, LogsLockEarlierBackupsAndTheOldWebViewProfileAreExcluded) {
    for (const char* name : {"logs", "desktop.lock", "migration-backup-", "migration-backup-1700000000000",
                             "migration-backup-x", "webview"}) {
        EXPECT_TRUE(is_backup_exclusion(name)) << name;
    }
    // Names must match in full and in case; only the backup prefix matches by its beginning, and
    // it includes the final hyphen, so migration-backup alone is not excluded.
    for (const char* name : {"Logs", "logs.old", "desktop.lock.1", "migration-backup", "migration-state.json",
                             "desktop-state.json", "sessions", "webview2", ""}) {
        EXPECT_FALSE(is_backup_exclusion(name)) << name;
    }
}

TEST(LossyTextTest, ReplacesOnlyIllFormedSequences) {
    // A sequence cut short becomes one U+FFFD however many of its bytes were there, as with E6 96
    // before x. C0 cannot start a sequence and A0 cannot follow ED, so in the overlong and
    // surrogate cases each byte is replaced on its own, giving two and three marks.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"D\xC3\xA4ten \xE6\x96\x87 \xF0\x9F\x93\x81", "D\xC3\xA4ten \xE6\x96\x87 \xF0\x9F\x93\x81"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},  // cut short at the end
        {"\xE6\x96"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                                     // cut short before ASCII
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(text::decode_utf8_lossy(bytes), expected);
}

}  // namespace
}  // namespace zeld::migrate
