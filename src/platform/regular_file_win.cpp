#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/bounded_read.h"
#include "platform/regular_file.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {
namespace {

// Others may read, write, rename and delete the shell's files while they are open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows files carry no mode bits: a new file takes the access rules of its
// folder (the data home below the user's profile), whatever `NewFileAccess` says.
std::expected<OpenFile, SystemError> open_handle(const std::filesystem::path& path, DWORD access,
                                                 DWORD disposition, DWORD flags = 0) {
    const HANDLE handle = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    return win::owned(handle);
}

// Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link (a symbolic link, a junction,
// any reparse point) opens as itself; it is refused here, before anything is
// written, so that neither it nor its target changes.
std::expected<OpenFile, SystemError> refuse_reparse_point(OpenFile file) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(win::as_handle(file.fd()), FileAttributeTagInfo, &tag, sizeof tag)) {
        return std::unexpected(SystemError::last());
    }
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(SystemError::from_code(ERROR_CANT_RESOLVE_FILENAME));
    }
    return file;
}

// Refuses anything but a file on a disk (a pipe or a console device is refused).
std::expected<OpenFile, SystemError> accept_regular(OpenFile file) {
    if (::GetFileType(win::as_handle(file.fd())) != FILE_TYPE_DISK) {
        return std::unexpected(SystemError::from_code(ERROR_BAD_FILE_TYPE));
    }
    return file;
}

DWORD write_access(WriteMode mode) {
    // Append-only access: every write goes to the current end of the file. The
    // attributes are read to refuse a reparse point and to tell the size.
    return (mode == WriteMode::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE) |
           FILE_READ_ATTRIBUTES;
}

std::expected<void, SystemError> write_and_flush(const std::filesystem::path& path,
                                                 std::string_view content) {
    // CREATE_NEW: a fresh file of our own, never one reached through a link.
    auto file = open_handle(path, GENERIC_WRITE, CREATE_NEW);
    if (!file) return std::unexpected(file.error());
    if (auto written = write_all(*file, content); !written) return written;
    if (!::FlushFileBuffers(win::as_handle(file->fd()))) return std::unexpected(SystemError::last());
    const HANDLE handle = win::as_handle(file->release());
    if (!::CloseHandle(handle)) return std::unexpected(SystemError::last());
    return {};
}

// The content of the file at `path`, failing with ERROR_FILE_TOO_LARGE once it
// holds more than `limit` bytes.
std::expected<std::string, SystemError> read_at_most(const std::filesystem::path& path, std::size_t limit) {
    auto opened = open_handle(path, GENERIC_READ, OPEN_EXISTING);
    if (!opened) return std::unexpected(opened.error());
    auto file = accept_regular(std::move(*opened));
    if (!file) return std::unexpected(file.error());
    const auto size = open_file_size(*file);
    if (!size) return std::unexpected(size.error());
    const auto read_some = [handle = win::as_handle(file->fd())](
                               char* into, std::size_t most) -> std::expected<std::size_t, SystemError> {
        DWORD count = 0;
        if (!::ReadFile(handle, into, static_cast<DWORD>(most), &count, nullptr)) {
            return std::unexpected(SystemError::last());
        }
        return count;
    };
    return read_bounded(*size, limit, SystemError::from_code(ERROR_FILE_TOO_LARGE), read_some);
}

}  // namespace

std::expected<std::string, SystemError> read_regular_file(const std::filesystem::path& path) {
    return read_at_most(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::expected<std::string, SystemError> read_small_regular_file(const std::filesystem::path& path,
                                                                std::size_t limit) {
    return read_at_most(path, limit);
}

bool is_file_too_large(const SystemError& error) {
    return error.has_code() && error.code() == ERROR_FILE_TOO_LARGE;
}

bool is_link_refused(const SystemError& error) {
    return error.has_code() && error.code() == ERROR_CANT_RESOLVE_FILENAME;
}

std::expected<std::uint64_t, SystemError> open_file_size(const OpenFile& file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(win::as_handle(file.fd()), &size)) return std::unexpected(SystemError::last());
    return static_cast<std::uint64_t>(size.QuadPart);
}

PathEntry path_entry(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The attributes of a link itself: they are not followed.
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = ::GetLastError();
        const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        return {missing ? PathEntry::Kind::Missing : PathEntry::Kind::Other};
    }
    constexpr DWORD kNotAFile =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (data.dwFileAttributes & kNotAFile) return {PathEntry::Kind::Other};
    const auto size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return {PathEntry::Kind::RegularFile, size};
}

std::expected<OpenFile, SystemError> open_regular_file_for_writing(const std::filesystem::path& path,
                                                                   WriteMode mode, NewFileAccess) {
    auto opened = open_handle(path, write_access(mode), OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!opened) return std::unexpected(opened.error());
    auto unlinked = refuse_reparse_point(std::move(*opened));
    if (!unlinked) return std::unexpected(unlinked.error());
    auto file = accept_regular(std::move(*unlinked));
    if (!file) return std::unexpected(file.error());
    if (mode == WriteMode::Truncate && !::SetEndOfFile(win::as_handle(file->fd()))) {
        return std::unexpected(SystemError::last());
    }
    return file;
}

// A file deleted while another handle keeps it open may still open by its path
// with the same identity and no pending deletion shown (Wine removes it only at
// the last close), and the volume of a handle whose file was renamed through
// another handle may read as 0: the identity of a path's file says too little.
bool can_tell_names_of_open_files() { return false; }

bool names_open_file(const std::filesystem::path&, const OpenFile&) { return false; }

std::expected<void, SystemError> write_all(const OpenFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(win::as_handle(file.fd()), bytes.data(), chunk, &written, nullptr)) {
            return std::unexpected(SystemError::last());
        }
        if (written == 0) return std::unexpected(SystemError::from_code(ERROR_WRITE_FAULT));
        bytes.remove_prefix(written);
    }
    return {};
}

std::expected<void, SystemError> replace_file(const std::filesystem::path& path,
                                              const std::filesystem::path& temporary,
                                              std::string_view content, NewFileAccess) {
    ::DeleteFileW(temporary.c_str());  // left by an attempt that never finished
    auto written = write_and_flush(temporary, content);
    if (written &&
        !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = std::unexpected(SystemError::last());
    }
    if (!written) ::DeleteFileW(temporary.c_str());
    return written;
}

std::expected<void, SystemError> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

}  // namespace zeld::platform
