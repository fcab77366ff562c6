/*
 * Writes whole buffers to files by path and renames files. Replacing and appending share one
 * helper and differ only in the access rights and creation disposition they pass; the helper opens
 * the file, hands the handle to an owner and loops until the content is written.
 */
#include <windows.h>

#include <algorithm>

#include "platform/file_lock.h"
#include "platform/file_write.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::expected<void, SystemError> write_all(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls. A bare cast of exactly 4 GiB would give 0.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data.data(), chunk, &written, nullptr))
            return std::unexpected(SystemError::last());
        if (written == 0) return std::unexpected(SystemError::from_code(ERROR_WRITE_FAULT));
        data.remove_prefix(written);
    }
    return {};
}

std::expected<void, SystemError> write_to(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                          std::string_view content) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    // The owner closes the handle on return, after a failed write too; the raw handle stays valid
    // for the call below.
    const OpenFile file = win::owned(handle);
    return write_all(handle, content);
}

}  // namespace

std::expected<void, SystemError> write_file(const std::filesystem::path& path, std::string_view content) {
    // CREATE_ALWAYS empties an existing file at open, so a write that fails later leaves it
    // partial.
    return write_to(path, GENERIC_WRITE, CREATE_ALWAYS, content);
}

std::expected<void, SystemError> append_to_file(const std::filesystem::path& path, std::string_view content) {
    // Append-only access: every write goes to the current end of the file.
    return write_to(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, content);
}

std::expected<void, SystemError> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a
    // copy.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

}  // namespace zeld::platform
