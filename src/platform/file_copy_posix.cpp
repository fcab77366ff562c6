#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "platform/file_copy.h"
#include "platform/open_file.h"

namespace zeld::platform {
namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 30;
constexpr std::size_t kBufferSize = 128 * 1024;

using CopyStep = std::expected<void, FileCopyFailure>;

std::unexpected<FileCopyFailure> source_failure(SystemError error) {
    return std::unexpected(FileCopyFailure{std::move(error), true});
}

std::unexpected<FileCopyFailure> destination_failure(SystemError error) {
    return std::unexpected(FileCopyFailure{std::move(error), false});
}

// Opens the source itself, never what a link names, and without blocking on a
// pipe that has no writer.
std::expected<OpenFile, SystemError> open_source(const std::filesystem::path& from) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return std::unexpected(SystemError::last());
    return OpenFile(fd);
}

std::expected<struct stat, SystemError> regular_file_status(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(SystemError::last());
    if (S_ISDIR(status.st_mode)) return std::unexpected(SystemError::from_code(EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(SystemError::from_code(ENOTSUP));
    return status;
}

std::expected<OpenFile, SystemError> open_destination(const std::filesystem::path& to, mode_t mode) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(SystemError::last());
    return OpenFile(fd);
}

std::expected<void, SystemError> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SystemError::last());
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Copies whatever the kernel copy did not, through a buffer, up to the end of the
// source. Also catches files whose size the kernel reports as zero, and tells a
// failed read from a failed write.
CopyStep copy_by_reading(int source, int destination) {
    // Made on a thread's first copy: a buffer in the thread-local block itself
    // would be set up, and its pages touched, in every thread of the process.
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    for (;;) {
        const ssize_t count = ::read(source, buffer.get(), kBufferSize);
        if (count < 0) {
            if (errno == EINTR) continue;
            return source_failure(SystemError::last());
        }
        if (count == 0) return {};
        if (auto written = write_all(destination, buffer.get(), static_cast<std::size_t>(count)); !written) {
            return destination_failure(written.error());
        }
    }
}

// The kernel copy as far as it goes; on any failure of its own (unsupported
// here, or a fault it cannot attribute to either side) the buffered copy goes on
// from where it stopped and meets the fault again, on its own side.
CopyStep copy_content(int source, int destination) {
    for (;;) {
        const ssize_t count = ::copy_file_range(source, nullptr, destination, nullptr, kCopyChunk, 0);
        if (count > 0) continue;
        if (count < 0 && errno == EINTR) continue;
        break;
    }
    return copy_by_reading(source, destination);
}

std::expected<void, SystemError> copy_metadata(int destination, const struct stat& source) {
    if (::fchmod(destination, source.st_mode & 0777) != 0) return std::unexpected(SystemError::last());
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(destination, times) != 0) return std::unexpected(SystemError::last());
    return {};
}

}  // namespace

std::expected<ItemKind, SystemError> item_kind(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::unexpected(SystemError::last());
    if (S_ISDIR(status.st_mode)) return ItemKind::Folder;
    if (S_ISREG(status.st_mode)) return ItemKind::File;
    if (S_ISLNK(status.st_mode)) return ItemKind::Link;
    return ItemKind::Special;
}

std::expected<void, FileCopyFailure> copy_file_checked(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
    auto source = open_source(from);
    if (!source) return source_failure(source.error());
    const auto status = regular_file_status(source->fd());
    if (!status) return source_failure(status.error());
    // The pipe case is refused above; reads from a regular file block as usual.
    ::fcntl(source->fd(), F_SETFL, ::fcntl(source->fd(), F_GETFL) & ~O_NONBLOCK);
    auto destination = open_destination(to, status->st_mode & 0777);
    if (!destination) return destination_failure(destination.error());
    if (auto copied = copy_content(source->fd(), destination->fd()); !copied) return copied;
    if (auto kept = copy_metadata(destination->fd(), *status); !kept)
        return destination_failure(kept.error());
    const int fd = destination->release();
    if (::close(fd) != 0 && errno != EINTR) return destination_failure(SystemError::last());
    return {};
}

std::expected<void, SystemError> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    auto copied = copy_file_checked(from, to);
    if (!copied) return std::unexpected(copied.error().error);
    return {};
}

std::expected<std::vector<std::filesystem::path>, SystemError> list_folder(
    const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    std::vector<std::filesystem::path> names;
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error))
        names.push_back(listing->path().filename());
    if (error) return std::unexpected(SystemError::from_error_code(error));
    return names;
}

std::expected<bool, SystemError> is_real_folder(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error) return std::unexpected(SystemError::from_error_code(error));
    return status.type() == std::filesystem::file_type::directory;
}

// remove_all never follows links, and a file's permission bits do not stop its removal.
std::expected<void, SystemError> remove_tree(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return std::unexpected(SystemError::from_error_code(error));
    return {};
}

}  // namespace zeld::platform
