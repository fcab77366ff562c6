// The migration's copy and rollback on Windows file systems: read-only files,
// junctions, names that are not valid UTF-16 and paths past 260 characters.

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: winioctl.h needs its types.
#include <winioctl.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "migrate/copy_tree.h"
#include "migrate/legacy_home.h"
#include "migrate/migration.h"
#include "platform/file_copy.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "text/utf8.h"

namespace zeld::migrate {
namespace {

namespace fs = std::filesystem;

using testing_support::TempDir;

using testing_support::write_file;

void make_read_only(const fs::path& path) {
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

// The header of a mount point reparse buffer (a junction), as the system
// defines it in a driver header that user programs do not get.
struct MountPointBuffer {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    WCHAR names[1];
};

// A junction at `link` to the folder `target`; false where the file system
// cannot make one.
bool make_junction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
    const std::wstring print = fs::absolute(target).native();
    const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(WCHAR);
    std::vector<std::byte> buffer(offsetof(MountPointBuffer, names) + names_bytes);
    auto* mount = reinterpret_cast<MountPointBuffer*>(buffer.data());
    mount->tag = IO_REPARSE_TAG_MOUNT_POINT;
    mount->data_length = static_cast<USHORT>(buffer.size() - 8);
    mount->substitute_offset = 0;
    mount->substitute_length = static_cast<USHORT>(substitute.size() * sizeof(WCHAR));
    mount->print_offset = static_cast<USHORT>((substitute.size() + 1) * sizeof(WCHAR));
    mount->print_length = static_cast<USHORT>(print.size() * sizeof(WCHAR));
    std::copy(substitute.begin(), substitute.end(), mount->names);
    mount->names[substitute.size()] = L'\0';
    std::copy(print.begin(), print.end(), mount->names + substitute.size() + 1);
    mount->names[substitute.size() + 1 + print.size()] = L'\0';
    const HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    ::CloseHandle(folder);
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return made && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool no_migrated_folder_in(const fs::path& data_home) {
    for (const auto name : MIGRATED_DIRS) {
        if (fs::exists(data_home / name)) return false;
    }
    return true;
}

// A copied file keeps its read-only attribute; the rollback still removes every
// migrated folder, so that the next start migrates again.
TEST(WindowsMigration, RollbackRemovesReadOnlyCopies) {
    TempDir dir;
    write_file(dir / "legacy" / "sessions" / "deep" / "one.json", "{}");
    write_file(dir / "legacy" / "profiles" / "two.json", "{}");
    make_read_only(dir / "legacy" / "sessions" / "deep" / "one.json");
    make_read_only(dir / "legacy" / "profiles" / "two.json");
    make_read_only(dir / "legacy" / "sessions" / "deep");

    const auto failed = migrate_legacy_data(dir / "home", dir / "legacy", /*fault_requested=*/true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "migration failed: injected fault after copy");
    EXPECT_TRUE(no_migrated_folder_in(dir / "home"));
    EXPECT_TRUE(migration_wanted(dir / "home", dir / "legacy"));

    const auto migrated = migrate_legacy_data(dir / "home", dir / "legacy", false);
    ASSERT_TRUE(migrated.has_value()) << migrated.error();
    EXPECT_EQ(migrated->copied, (std::vector<std::string>{"sessions", "profiles"}));
    // Made writable for removal are the copies only, never the legacy home.
    EXPECT_TRUE(::GetFileAttributesW((dir / "legacy" / "profiles" / "two.json").c_str()) &
                FILE_ATTRIBUTE_READONLY);
}

// A junction is taken as a link: never walked into (a junction to its own parent
// would never end) nor followed, but left out of the copy and counted. The
// removal takes the junction, never what it leads to.
TEST(WindowsMigration, JunctionsAreLinksNotFolders) {
    TempDir dir;
    write_file(dir / "legacy" / "sessions" / "a.json", "{}");
    write_file(dir / "outside" / "keep.txt", "x");
    if (!make_junction(dir / "legacy" / "sessions" / "loop", dir / "legacy" / "sessions"))
        GTEST_SKIP() << "this file system makes no junctions";
    ASSERT_TRUE(make_junction(dir / "legacy" / "sessions" / "away", dir / "outside"));
    EXPECT_EQ(platform::is_real_folder(dir / "legacy" / "sessions" / "loop"), false);
    EXPECT_EQ(platform::is_real_folder(dir / "legacy" / "sessions"), true);
    EXPECT_EQ(platform::is_real_folder(dir / "legacy" / "sessions" / "a.json"), false);

    EXPECT_TRUE(copy_tree(dir / "legacy" / "sessions", dir / "copy").has_value());
    EXPECT_TRUE(fs::exists(dir / "copy" / "a.json"));
    EXPECT_FALSE(fs::exists(dir / "copy" / "loop"));
    EXPECT_FALSE(fs::exists(dir / "copy" / "away"));
    const auto migrated = migrate_legacy_data(dir / "home", dir / "legacy", false);
    ASSERT_TRUE(migrated.has_value()) << migrated.error();
    EXPECT_EQ(migrated->left_out, 2u);
    EXPECT_TRUE(fs::exists(dir / "home" / "sessions" / "a.json"));
    EXPECT_FALSE(fs::exists(dir / "home" / "sessions" / "away" / "keep.txt"));

    ASSERT_TRUE(platform::remove_tree(dir / "legacy").has_value());
    EXPECT_FALSE(fs::exists(dir / "legacy"));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
}

// Folder links of the build machine, which Wine shows as reparse points: a link
// to its own folder would never end if walked into; each is left out.
TEST(WindowsMigration, FolderLinksAreNotWalkedInto) {
    const fs::path legacy = fs::path(ZELD_LINK_FIXTURE) / "legacy";
    ASSERT_TRUE(fs::exists(legacy / "sessions" / "a.json"));
    EXPECT_EQ(platform::is_real_folder(legacy / "sessions" / "loop"), false);
    EXPECT_EQ(platform::is_real_folder(legacy / "sessions" / "away"), false);
    EXPECT_EQ(platform::is_real_folder(legacy / "sessions"), true);

    TempDir dir;
    EXPECT_TRUE(copy_tree(legacy / "sessions", dir / "copy").has_value());
    EXPECT_FALSE(fs::exists(dir / "copy" / "loop" / "a.json"));
    EXPECT_FALSE(fs::exists(dir / "copy" / "away" / "keep.txt"));
    const auto migrated = migrate_legacy_data(dir / "home", legacy, false);
    ASSERT_TRUE(migrated.has_value()) << migrated.error();
    EXPECT_GE(migrated->left_out, 2u);
    EXPECT_TRUE(fs::exists(dir / "home" / "sessions" / "a.json"));
    EXPECT_FALSE(fs::exists(dir / "home" / "sessions" / "away" / "keep.txt"));
    EXPECT_TRUE(fs::exists(fs::path(ZELD_LINK_FIXTURE) / "outside" / "keep.txt"));
}

// A name with an unpaired surrogate is valid on Windows but not valid UTF-16:
// deciding on the backup and writing its path as text never throw.
TEST(WindowsMigration, NamesThatAreNotValidUtf16) {
    TempDir dir;
    const fs::path odd = dir / "home" / std::wstring(L"odd\xD800name");
    EXPECT_EQ(text::path_text(odd.filename()), "odd\xEF\xBF\xBDname");
    write_file(dir / "legacy" / "sessions" / "a.json", "{}");
    fs::create_directories(dir / "home");
    const HANDLE file = ::CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system refuses the name";
    ::CloseHandle(file);

    EXPECT_TRUE(needs_backup(dir / "home"));
    const auto migrated = migrate_legacy_data(dir / "home", dir / "legacy", false);
    ASSERT_TRUE(migrated.has_value()) << migrated.error();
    ASSERT_TRUE(migrated->backup.has_value());
    EXPECT_TRUE(fs::exists(*migrated->backup / odd.filename()));
}

// Past 260 characters: copied, restored and removed like any other tree.
TEST(WindowsMigration, TreesDeeperThan260Characters) {
    TempDir dir;
    fs::path deep = dir / "legacy" / "sessions";
    while (deep.native().size() < 400) deep /= std::wstring(40, L'd');
    write_file(deep / "leaf.json", "{}");
    ASSERT_TRUE(fs::exists(deep / "leaf.json"));

    const auto failed = migrate_legacy_data(dir / "home", dir / "legacy", /*fault_requested=*/true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "migration failed: injected fault after copy");
    EXPECT_TRUE(no_migrated_folder_in(dir / "home"));

    const auto migrated = migrate_legacy_data(dir / "home", dir / "legacy", false);
    ASSERT_TRUE(migrated.has_value()) << migrated.error();
    const fs::path copied = dir / "home" / fs::relative(deep, dir / "legacy") / "leaf.json";
    EXPECT_GT(copied.native().size(), 260u);
    EXPECT_TRUE(fs::exists(copied));
    ASSERT_TRUE(platform::remove_tree(dir / "home").has_value());
    EXPECT_FALSE(fs::exists(dir / "home"));
}

}  // namespace
}  // namespace zeld::migrate
