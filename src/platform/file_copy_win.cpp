#include <windows.h>

#include <optional>
#include <string>

#include "platform/file_copy.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {
namespace {

bool has(DWORD attributes, DWORD attribute) { return (attributes & attribute) != 0; }

// The reparse tag of the item at `path` itself; nothing when it cannot be read.
std::optional<DWORD> reparse_tag(const std::wstring& path) {
    const OpenFile item = win::owned(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!item.is_open()) return std::nullopt;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(win::as_handle(item.fd()), FileAttributeTagInfo, &info, sizeof info))
        return std::nullopt;
    return info.ReparseTag;
}

// A folder that is a link, a junction or another name surrogate. A reparse
// point whose tag cannot be read, or reads as none (Wine's answer for a link of
// the host), counts as one: it is never walked into.
bool is_linked_folder(const std::wstring& path, DWORD attributes) {
    if (!has(attributes, FILE_ATTRIBUTE_DIRECTORY) || !has(attributes, FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    const auto tag = reparse_tag(path);
    return !tag || *tag == 0 || IsReparseTagNameSurrogate(*tag);
}

void keep_first(std::expected<void, SystemError>& first, bool succeeded) {
    if (!succeeded && first) first = std::unexpected(SystemError::last());
}

// Clears the read-only attribute, which stops deletion on Windows.
void make_writable(const std::wstring& path, DWORD attributes) {
    if (has(attributes, FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void remove_item(const std::wstring& path, DWORD attributes, std::expected<void, SystemError>& first);

void remove_folder_content(const std::wstring& folder, std::expected<void, SystemError>& first) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        keep_first(first, ::GetLastError() == ERROR_FILE_NOT_FOUND);
        return;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        remove_item(folder + L"\\" + found.cFileName, found.dwFileAttributes, first);
    } while (::FindNextFileW(search, &found));
    keep_first(first, ::GetLastError() == ERROR_NO_MORE_FILES);
    ::FindClose(search);
}

// A linked folder goes as the link itself (RemoveDirectoryW does not follow it),
// a real one after its content; anything else as a file (a file link itself).
void remove_item(const std::wstring& path, DWORD attributes, std::expected<void, SystemError>& first) {
    if (!has(attributes, FILE_ATTRIBUTE_DIRECTORY)) {
        make_writable(path, attributes);
        keep_first(first, ::DeleteFileW(path.c_str()));
        return;
    }
    if (!is_linked_folder(path, attributes)) {
        make_writable(path, attributes);
        remove_folder_content(path, first);
    }
    keep_first(first, ::RemoveDirectoryW(path.c_str()));
}

// A link, a junction or another name surrogate, file or folder; for a folder a
// reparse point whose tag cannot be read counts as one too (see is_linked_folder).
bool is_link(const std::wstring& path, DWORD attributes) {
    if (!has(attributes, FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (has(attributes, FILE_ATTRIBUTE_DIRECTORY)) return is_linked_folder(path, attributes);
    const auto tag = reparse_tag(path);
    return !tag || *tag == 0 || IsReparseTagNameSurrogate(*tag);
}

// Errors of CopyFileExW that lie with reading the source: another program holds
// it shared-exclusive or locked, or the medium fails to read.
bool is_read_fault(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_CRC ||
           error == ERROR_READ_FAULT;
}

// Whether the source is a plain file this process may read: opened for reading
// without following a reparse point, then checked not to be a link or a folder.
std::expected<void, SystemError> check_source(const std::filesystem::path& from) {
    const OpenFile source = win::owned(::CreateFileW(
        from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!source.is_open()) return std::unexpected(SystemError::last());
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(win::as_handle(source.fd()), FileAttributeTagInfo, &info,
                                        sizeof info))
        return std::unexpected(SystemError::last());
    if (has(info.FileAttributes, FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(SystemError::from_code(ERROR_ACCESS_DENIED));
    if (has(info.FileAttributes, FILE_ATTRIBUTE_REPARSE_POINT) &&
        (info.ReparseTag == 0 || IsReparseTagNameSurrogate(info.ReparseTag)))
        return std::unexpected(SystemError::from_code(ERROR_CANT_ACCESS_FILE));
    return {};
}

}  // namespace

std::expected<ItemKind, SystemError> item_kind(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(SystemError::last());
    if (is_link(path.native(), attributes)) return ItemKind::Link;
    return has(attributes, FILE_ATTRIBUTE_DIRECTORY) ? ItemKind::Folder : ItemKind::File;
}

std::expected<void, FileCopyFailure> copy_file_checked(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
    if (auto readable = check_source(from); !readable)
        return std::unexpected(FileCopyFailure{readable.error(), true});
    // COPY_FILE_COPY_SYMLINK: should a link have taken the file's place since it
    // was looked at, the copy takes the link itself, never what it names. An
    // existing destination is replaced; content, attributes and times are copied.
    if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_COPY_SYMLINK)) {
        const DWORD error = ::GetLastError();
        return std::unexpected(
            FileCopyFailure{SystemError::from_code(static_cast<int>(error)), is_read_fault(error)});
    }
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
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    std::vector<std::filesystem::path> names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return std::unexpected(SystemError::from_code(static_cast<int>(error)));
    return names;
}

// From the item's own attributes: the standard library's symlink_status follows
// junctions and folder links here.
std::expected<bool, SystemError> is_real_folder(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(SystemError::last());
    return has(attributes, FILE_ATTRIBUTE_DIRECTORY) && !is_linked_folder(path.native(), attributes);
}

std::expected<void, SystemError> remove_tree(const std::filesystem::path& path) {
    std::wstring native = path.native();
    while (native.size() > 3 && (native.ends_with(L'\\') || native.ends_with(L'/'))) native.pop_back();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return std::unexpected(SystemError::from_code(static_cast<int>(error)));
    }
    std::expected<void, SystemError> first;
    remove_item(native, attributes, first);
    return first;
}

}  // namespace zeld::platform
