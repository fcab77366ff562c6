/*
 * Opens, reads, writes and replaces regular files through POSIX calls. Opening by path for reading
 * or writing takes one route: open_descriptor opens without waiting, then accept_regular turns
 * away other kinds of file and restores waiting. Reads go on to read_bounded with a byte limit,
 * while a writer gets the descriptor to use with write_all. replace_file goes its own way,
 * finishing a new temporary file before it renames it over the target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/bounded_read.h"
#include "platform/regular_file.h"

namespace zeld::platform {
namespace {

// These matter before the kind of file is known: O_NONBLOCK keeps a pipe from holding up the open,
// and O_NOCTTY keeps a terminal from becoming the controlling one. O_CLOEXEC keeps the descriptor
// out of programs started later.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Counts only when the open creates the file; an existing one keeps its mode. With a umask of 022,
// 0666 becomes 0644 and 0600 stays.
mode_t creation_mode(NewFileAccess access) { return access == NewFileAccess::OwnerOnly ? 0600 : 0666; }

int write_flags(WriteMode mode) {
    // O_NOFOLLOW: a link at the path fails with ELOOP instead of being followed.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | kOpenFlags;
    // Truncate gets the same flags as KeepContent; the emptying is left to
    // open_regular_file_for_writing.
    return mode == WriteMode::Append ? flags | O_APPEND : flags;
}

// Refuses anything but a regular file; the open was made without waiting (a pipe
// without a writer would otherwise block it), and from here on reads and writes
// wait as usual.
std::expected<OpenFile, SystemError> accept_regular(OpenFile file) {
    struct stat status {};
    // Asks the descriptor, not the path, so the answer holds for the file that was opened even if
    // the path names another by now.
    if (::fstat(file.fd(), &status) != 0) return std::unexpected(SystemError::last());
    if (S_ISDIR(status.st_mode)) return std::unexpected(SystemError::from_code(EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(SystemError::from_code(ENOTSUP));
    // F_SETFL sets the status flags as a whole, so they are read first and only O_NONBLOCK is
    // taken out; O_APPEND survives.
    const int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(SystemError::last());
    }
    return file;
}

std::expected<OpenFile, SystemError> open_descriptor(const std::filesystem::path& path, int flags,
                                                     mode_t mode) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) return std::unexpected(SystemError::last());
    return OpenFile(fd);
}

std::expected<void, SystemError> close_checked(OpenFile file) {
    // The descriptor is released first, so that the OpenFile does not close it a second time.
    // close can still report a failed write; after EINTR Linux has already freed the descriptor,
    // so that counts as closed.
    if (::close(file.release()) != 0 && errno != EINTR) return std::unexpected(SystemError::last());
    return {};
}

// Leaves a partly written file behind on failure; replace_file removes it.
std::expected<void, SystemError> write_and_flush(const std::filesystem::path& path, std::string_view content,
                                                 NewFileAccess access) {
    // O_EXCL: a fresh file of our own, never one reached through a link.
    auto file = open_descriptor(path, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, creation_mode(access));
    if (!file) return std::unexpected(file.error());
    if (auto written = write_all(*file, content); !written) return written;
    // Must come before the rename in replace_file: otherwise a crash could leave the new name on a
    // file whose content never reached the disk.
    if (::fsync(file->fd()) != 0) return std::unexpected(SystemError::last());
    return close_checked(std::move(*file));
}

// The content of the regular file at `path`, failing with EFBIG once it holds
// more than `limit` bytes.
std::expected<std::string, SystemError> read_at_most(const std::filesystem::path& path, std::size_t limit) {
    auto opened = open_descriptor(path, O_RDONLY | kOpenFlags, 0);
    if (!opened) return std::unexpected(opened.error());
    auto file = accept_regular(std::move(*opened));
    if (!file) return std::unexpected(file.error());
    struct stat status {};
    if (::fstat(file->fd(), &status) != 0) return std::unexpected(SystemError::last());
    const auto read_some = [fd = file->fd()](char* into,
                                             std::size_t most) -> std::expected<std::size_t, SystemError> {
        // Repeats only after an interruption; a count of 0 is passed on and means the end of the
        // file.
        for (;;) {
            const ssize_t count = ::read(fd, into, most);
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno != EINTR) return std::unexpected(SystemError::last());
        }
    };
    // The size from fstat is only a snapshot, as the file may change while it is read, so the
    // limit goes along with it.
    return read_bounded(static_cast<std::uint64_t>(status.st_size), limit, SystemError::from_code(EFBIG),
                        read_some);
}

}  // namespace

std::expected<std::string, SystemError> read_regular_file(const std::filesystem::path& path) {
    // One below the largest size_t, so that limit + 1 would not wrap to 0.
    return read_at_most(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::expected<std::string, SystemError> read_small_regular_file(const std::filesystem::path& path,
                                                                std::size_t limit) {
    return read_at_most(path, limit);
}

// Has to match the EFBIG that read_at_most passes to read_bounded.
bool is_file_too_large(const SystemError& error) { return error.has_code() && error.code() == EFBIG; }

// ELOOP is what O_NOFOLLOW in write_flags makes of a link at the path; the two belong together.
bool is_link_refused(const SystemError& error) { return error.has_code() && error.code() == ELOOP; }

std::expected<std::uint64_t, SystemError> open_file_size(const OpenFile& file) {
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) return std::unexpected(SystemError::last());
    return static_cast<std::uint64_t>(status.st_size);
}

PathEntry path_entry(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // ENOTDIR means that a part of the path before the last is no folder, so nothing can be
        // there. Other failures, such as a denied search, do not prove absence and give Other.
        return {errno == ENOENT || errno == ENOTDIR ? PathEntry::Kind::Missing : PathEntry::Kind::Other};
    }
    if (!S_ISREG(status.st_mode)) return {PathEntry::Kind::Other};
    return {PathEntry::Kind::RegularFile, static_cast<std::uint64_t>(status.st_size)};
}

std::expected<OpenFile, SystemError> open_regular_file_for_writing(const std::filesystem::path& path,
                                                                   WriteMode mode, NewFileAccess access) {
    auto opened = open_descriptor(path, write_flags(mode), creation_mode(access));
    if (!opened) return std::unexpected(opened.error());
    auto file = accept_regular(std::move(*opened));
    if (!file) return std::unexpected(file.error());
    // Done after accept_regular instead of with O_TRUNC in the open, so only a file found to be
    // regular is emptied.
    if (mode == WriteMode::Truncate && ::ftruncate(file->fd(), 0) != 0) {
        return std::unexpected(SystemError::last());
    }
    return file;
}

bool can_tell_names_of_open_files() { return true; }

bool names_open_file(const std::filesystem::path& path, const OpenFile& file) {
    struct stat by_path {};
    struct stat by_file {};
    // Inode numbers repeat between file systems, so the device must match too. An open file keeps
    // its inode from being reused, so a new file at the path cannot pass for it. stat follows
    // links: a link to the open file counts as naming it.
    return ::stat(path.c_str(), &by_path) == 0 && ::fstat(file.fd(), &by_file) == 0 &&
           by_path.st_dev == by_file.st_dev && by_path.st_ino == by_file.st_ino;
}

std::expected<void, SystemError> write_all(const OpenFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.fd(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(SystemError::last());
        // write may take only a part: when 4 of 10 bytes are taken, the next round offers the
        // other 6. After a failure the bytes already taken stay in the file.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, SystemError> replace_file(const std::filesystem::path& path,
                                              const std::filesystem::path& temporary,
                                              std::string_view content, NewFileAccess access) {
    ::unlink(temporary.c_str());  // left by an attempt that never finished; a link goes, not its target
    auto written = write_and_flush(temporary, content, access);
    // rename swaps the name in one step but only within one file system, so `temporary` has to be
    // on the same one as `path`.
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = std::unexpected(SystemError::last());
    }
    // Covers a failed write and a failed rename alike. The error was stored before, so what unlink
    // does to errno cannot change it.
    if (!written) ::unlink(temporary.c_str());
    return written;
}

std::expected<void, SystemError> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError::last());
    return {};
}

}  // namespace zeld::platform
