#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/regular_file.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {
namespace {

// Others may read, write, rename and delete the shell's files while they are open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows files carry no mode bits: a new file takes the access rules of its
// folder (the data home below the user's profile), whatever `NewFileAccess` says.
std::expected<OpenFile, SystemError> open_handle(const std::filesystem::path& path, DWORD access,
                                                 DWORD disposition) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    return win::owned(handle);
}

// Refuses anything but a file on a disk (a pipe or a console device is refused).
std::expected<OpenFile, SystemError> accept_regular(OpenFile file) {
    if (::GetFileType(win::as_handle(file.fd())) != FILE_TYPE_DISK) {
        return std::unexpected(SystemError::from_code(ERROR_BAD_FILE_TYPE));
    }
    return file;
}

DWORD write_access(WriteMode mode) {
    // Append-only access: every write goes to the current end of the file.
    return mode == WriteMode::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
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

}  // namespace

std::expected<std::string, SystemError> read_regular_file(const std::filesystem::path& path) {
    return read_regular_file_head(path, std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, SystemError> read_regular_file_head(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    auto opened = open_handle(path, GENERIC_READ, OPEN_EXISTING);
    if (!opened) return std::unexpected(opened.error());
    auto file = accept_regular(std::move(*opened));
    if (!file) return std::unexpected(file.error());
    std::string content;
    char buffer[8192];
    while (content.size() < max_bytes) {
        const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - content.size()));
        DWORD count = 0;
        if (!::ReadFile(win::as_handle(file->fd()), buffer, wanted, &count, nullptr)) {
            return std::unexpected(SystemError::last());
        }
        if (count == 0) break;
        content.append(buffer, count);
    }
    return content;
}

std::expected<OpenFile, SystemError> open_regular_file_for_writing(const std::filesystem::path& path,
                                                                   WriteMode mode, NewFileAccess) {
    auto opened = open_handle(path, write_access(mode), OPEN_ALWAYS);
    if (!opened) return std::unexpected(opened.error());
    auto file = accept_regular(std::move(*opened));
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
