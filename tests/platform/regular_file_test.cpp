// The shell's own files: only regular files are read or written, opening never
// waits on a pipe or device in their place, no descriptor reaches a child
// process, and a replaced file is never seen half-written.

#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "support/fifo_in_place.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child runs
// with this process's environment.
extern char** environ;

namespace zeld::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::TempDir;

// Creates the file or replaces its whole content. A failed ASSERT leaves only this helper, not the
// calling test, which then goes on and fails at its own checks.
void write_text(const fs::path& path, const std::string& text) {
    auto file = open_regular_file_for_writing(path, WriteMode::Truncate, NewFileAccess::Everyone);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(write_all(*file, text));
}

// A listening Unix socket at `path`, closed when the returned file goes away.
OpenFile bind_socket(const fs::path& path) {
    OpenFile socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most one byte less than the array is copied, so the path
    // stays null-terminated. The path has to fit in that space, which is why the socket sits
    // directly in the scratch folder.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The ASSERT macros need a function returning void; here an exception ends the calling
        // test instead.
        throw std::runtime_error("bind failed");
    }
    return socket;
}

// Folds success and failure into one string so that a table holds a single expected value. The
// prefix keeps content apart from an error's text: a file holding "content" gives "read: content".
std::string outcome(const std::expected<std::string, SystemError>& read) {
    return read ? "read: " + *read : read.error().text();
}

std::string outcome(const std::expected<OpenFile, SystemError>& opened) {
    return opened ? "opened" : opened.error().text();
}

// Puts each kind of path through one read and one open for writing in all three modes. The
// expected result is the same for each mode, so a mode that skipped a check would show up as a
// difference.
TEST(RegularFile, AnythingButARegularFileIsRefusedWithoutWaiting) {
    TempDir scratch;
    write_text(scratch / "file", "content");
    fs::create_directory(scratch / "folder");
    testing_support::make_fifo(scratch / "fifo");
    const OpenFile socket = bind_socket(scratch / "socket");
    fs::create_symlink(scratch / "file", scratch / "link");
    fs::create_symlink(scratch / "nowhere", scratch / "dangling");

    // These texts carry Linux's errno numbers, so the table holds on Linux only.
    const std::string is_folder = "Is a directory (os error 21)";
    const std::string is_link = "Too many levels of symbolic links (os error 40)";
    const std::string not_supported = "Operation not supported (os error 95)";
    const std::string no_device = "No such device or address (os error 6)";
    struct Case {
        const char* name;
        fs::path path;
        std::string read;
        std::string write;
    };
    const Case cases[] = {
        {"regular file", scratch / "file", "read: content", "opened"},
        // Read through, never written through: neither the link nor its target changes.
        {"link to a regular file", scratch / "link", "read: content", is_link},
        {"link to nothing", scratch / "dangling", "No such file or directory (os error 2)", is_link},
        {"folder", scratch / "folder", is_folder, is_folder},
        // A pipe opens at once for reading and is then refused; for writing it
        // cannot be opened while nobody reads it.
        {"named pipe", scratch / "fifo", not_supported, no_device},
        {"socket", scratch / "socket", no_device, no_device},
        {"device", "/dev/null", not_supported, not_supported},
    };
    for (const auto& [name, path, read, write] : cases) {
        for (const WriteMode mode : {WriteMode::KeepContent, WriteMode::Truncate, WriteMode::Append}) {
            // The previous pass may have emptied the file, as Truncate does in the "regular file"
            // case. Without this rewrite the next read would give "read: " instead of "read:
            // content".
            write_text(scratch / "file", "content");
            // An open that blocks on the pipe has to show as a failure of its case, not as a test
            // run that hangs.
            EXPECT_TRUE(testing_support::finishes_within(4s, scratch / "fifo", [&] {
                EXPECT_EQ(outcome(read_regular_file(path)), read) << name;
                const auto opened = open_regular_file_for_writing(path, mode, NewFileAccess::OwnerOnly);
                EXPECT_EQ(outcome(opened), write) << name;
                // The predicate must be true for a refused link and false for other outcomes: a
                // folder's refusal gives false on both sides, and so does a successful open.
                EXPECT_EQ(!opened && is_link_refused(opened.error()), write == is_link) << name;
            })) << name;
        }
    }
    EXPECT_EQ(read_regular_file(scratch / "file").value_or(""), "content");
    // All three modes create a missing file, so an open that followed the dangling link would have
    // left "nowhere" behind.
    EXPECT_FALSE(fs::exists(scratch / "nowhere")) << "a link's target is never made";
}

// The limit is inclusive: 100 bytes pass a limit of 100, and 101 are refused rather than cut to
// 100.
TEST(RegularFile, ASmallFileIsReadOnlyUpToItsLimit) {
    TempDir scratch;
    write_text(scratch / "at the limit", std::string(100, 'x'));
    write_text(scratch / "one beyond", std::string(101, 'x'));
    write_text(scratch / "sparse", "");
    // Grows the empty file to 1 << 30 = 1'073'741'824 bytes without writing any data.
    fs::resize_file(scratch / "sparse", std::uintmax_t{1} << 30);
    const std::string too_large = "File too large (os error 27)";
    struct Case {
        const char* name;
        fs::path path;
        std::size_t limit;
        std::string read;
    };
    const Case cases[] = {
        {"at the limit", scratch / "at the limit", 100, "read: " + std::string(100, 'x')},
        {"one byte beyond", scratch / "one beyond", 100, too_large},
        // Refused by its size, before a byte is read.
        {"1 GiB sparse, the default limit", scratch / "sparse", kSmallFileLimitBytes, too_large},
        // The system's own files record no size: the read itself stops.
        {"a /proc file longer than the limit", "/proc/self/maps", 16, too_large},
        {"missing", scratch / "missing", 100, "No such file or directory (os error 2)"},
    };
    for (const auto& [name, path, limit, read] : cases) {
        const auto text = read_small_regular_file(path, limit);
        EXPECT_EQ(outcome(text), read) << name;
        EXPECT_EQ(!text && is_file_too_large(text.error()), read == too_large) << name;
    }
}

// The path itself is judged, so a link to a regular file is Other, not RegularFile. A path that
// runs through a file counts as Missing, and a size is told for regular files only: "content"
// gives 7, the rest 0.
TEST(RegularFile, APathEntryIsWhatThePathItselfNames) {
    TempDir scratch;
    write_text(scratch / "file", "content");
    fs::create_directory(scratch / "folder");
    fs::create_symlink(scratch / "file", scratch / "link");
    struct Case {
        const char* name;
        fs::path path;
        PathEntry::Kind kind;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"regular file", scratch / "file", PathEntry::Kind::RegularFile, 7},
        {"missing", scratch / "missing", PathEntry::Kind::Missing, 0},
        {"below a file", scratch / "file" / "below", PathEntry::Kind::Missing, 0},
        {"link to a regular file", scratch / "link", PathEntry::Kind::Other, 0},
        {"folder", scratch / "folder", PathEntry::Kind::Other, 0},
    };
    for (const auto& [name, path, kind, size] : cases) {
        const PathEntry entry = path_entry(path);
        EXPECT_EQ(entry.kind, kind) << name;
        EXPECT_EQ(entry.size, size) << name;
    }
    const auto file =
        open_regular_file_for_writing(scratch / "file", WriteMode::Append, NewFileAccess::Everyone);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(write_all(*file, " and more"));
    // Append keeps the 7 bytes already there and adds 9, and the size asked of the open file
    // includes them at once: 7 + 9 = 16.
    EXPECT_EQ(open_file_size(*file), 16u);
}

// The targets of the descriptors a child process inherits, listed by `ls` in the
// child itself.
std::vector<fs::path> descriptors_of_a_child(const TempDir& scratch) {
    const fs::path listing = scratch / "listing";
    // With exec, ls takes over the shell's process, and /proc/self/fd is then its own table,
    // holding what came through both program starts. The listing's path stands in single quotes,
    // so it must not contain one.
    const std::string script = "exec ls -l /proc/self/fd > '" + listing.string() + "'";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    // With no file actions or attributes, the child gets each descriptor that is not marked
    // close-on-exec. A failed spawn returns an empty list, which the caller's minimum count
    // catches.
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return {};
    ::waitpid(pid, nullptr, 0);
    // Read only after the child has been waited for, when the listing is complete.
    const auto text = read_regular_file(listing);
    std::vector<fs::path> found;
    std::istringstream lines(text.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        // Lines without an arrow, such as the leading total, are skipped. The arrow with its
        // spaces is 4 characters: "3 -> /tmp/a" yields "/tmp/a".
        if (arrow != std::string::npos) found.emplace_back(line.substr(arrow + 4));
    }
    return found;
}

// The match follows the file, not the name it was opened under: after the rename the new path
// matches and the old one does not.
TEST(RegularFile, AnOpenFileIsNamedByItsPathUntilMovedDeletedOrReplaced) {
    TempDir dir;
    const auto log = open_regular_file_for_writing(dir / "log", WriteMode::Append, NewFileAccess::OwnerOnly);
    ASSERT_TRUE(log.has_value());
    EXPECT_TRUE(names_open_file(dir / "log", *log));
    EXPECT_FALSE(names_open_file(dir / "other", *log));
    fs::create_symlink(dir / "log", dir / "link");
    EXPECT_TRUE(names_open_file(dir / "link", *log)) << "a link to it names it too";

    fs::rename(dir / "log", dir / "moved");
    EXPECT_FALSE(names_open_file(dir / "log", *log)) << "moved away";
    EXPECT_TRUE(names_open_file(dir / "moved", *log));

    // This has to come after the rename. Earlier, the same call would have truncated the open log
    // itself instead of making a second file.
    write_text(dir / "log", "another file");
    EXPECT_FALSE(names_open_file(dir / "log", *log)) << "another file in its place";

    // The descriptor keeps the deleted file alive, but no path leads to it any more.
    fs::remove(dir / "moved");
    EXPECT_FALSE(names_open_file(dir / "moved", *log)) << "deleted while open";
}

TEST(RegularFile, ChildProcessesInheritNoneOfTheOpenFiles) {
    TempDir scratch;
    const std::vector<fs::path> paths = {scratch / "kept", scratch / "truncated", scratch / "appended",
                                         scratch / "desktop.lock"};
    // Keeps all four files open while the child is spawned; a file closed before then could not be
    // inherited, and the test would prove nothing.
    std::vector<OpenFile> held;
    held.push_back(
        open_regular_file_for_writing(paths[0], WriteMode::KeepContent, NewFileAccess::Everyone).value());
    held.push_back(
        open_regular_file_for_writing(paths[1], WriteMode::Truncate, NewFileAccess::Everyone).value());
    held.push_back(
        open_regular_file_for_writing(paths[2], WriteMode::Append, NewFileAccess::OwnerOnly).value());
    held.push_back(open_lock_file(paths[3]).value());

    const auto inherited = descriptors_of_a_child(scratch);
    // An empty listing would make the zero counts below pass without proof, so at least
    // descriptors 0, 1 and 2 must appear.
    ASSERT_GE(inherited.size(), 3u) << "the child listed less than its standard streams";
    for (const fs::path& path : paths) {
        EXPECT_EQ(std::ranges::count(inherited, path), 0) << path;
    }
}

TEST(RegularFile, NewFilesGetTheRequestedAccess) {
    TempDir scratch;
    // The umask belongs to the whole process and applies when a file is created, so it is fixed
    // before the first creation and put back after the last. With 022, a request for 0666 would
    // end as 0666 & ~022 = 0644, while 0600 loses nothing.
    const mode_t previous = ::umask(022);
    open_regular_file_for_writing(scratch / "shared", WriteMode::Append, NewFileAccess::Everyone).value();
    open_regular_file_for_writing(scratch / "private", WriteMode::Append, NewFileAccess::OwnerOnly).value();
    ASSERT_TRUE(replace_file(scratch / "replaced", scratch / "replaced.tmp", "x", NewFileAccess::Everyone));
    ::umask(previous);
    EXPECT_EQ(fs::status(scratch / "shared").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(scratch / "private").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(scratch / "replaced").permissions(), fs::perms(0644));
}

}  // namespace
}  // namespace zeld::platform
