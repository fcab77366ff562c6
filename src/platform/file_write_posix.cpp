/*
 * Writes whole buffers to files by path and renames files. Replacing and appending differ only in
 * their open flags; both then share one path that loops until the content is written and checks
 * the close.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_lock.h"
#include "platform/file_write.h"

namespace zeld::platform {

namespace {

// A short write is resumed: if 4 of 10 bytes go out, the view shrinks to the remaining 6. Empty
// data succeeds without a call.
std::expected<void, SystemError> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(SystemError::last());
        // Without this, a write that makes no progress would loop forever.
        if (written == 0) return std::unexpected(SystemError::from_code(EIO));
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, SystemError> write_and_close(int fd, std::string_view content) {
    OpenFile file(fd);
    if (auto written = write_all(file.fd(), content); !written) return written;
    // The descriptor is released first so that it is not closed twice. Some file systems report a
    // delayed write error only here; EINTR counts as closed, since Linux has freed the descriptor
    // by then.
    if (::close(file.release()) != 0 && errno != EINTR) return std::unexpected(SystemError::last());
    return {};
}

}  // namespace

std::expected<void, SystemError> write_file(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(SystemError::last());
    return write_and_close(fd, content);
}

std::expected<void, SystemError> append_to_file(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(SystemError::last());
    return write_and_close(fd, content);
}

std::expected<void, SystemError> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError::last());
    return {};
}

}  // namespace zeld::platform
