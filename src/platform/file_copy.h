#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "platform/system_error.h"

namespace zeld::platform {

// What an item is, judged from the item itself: a link is never followed.
// `Link` covers symbolic links and, on Windows, junctions and every other
// name-surrogate reparse point; `Special` pipes, sockets and devices.
enum class ItemKind { Folder, File, Link, Special };

// The kind of the item at `path`. Fails with the system error when the item
// cannot be looked at (it vanished, or its folder may not be searched).
std::expected<ItemKind, SystemError> item_kind(const std::filesystem::path& path);

// A failed copy_file: the system error, and whether it lies with the source
// (it cannot be opened or read, or is not a regular file) rather than with
// writing the copy.
struct FileCopyFailure {
    SystemError error;
    bool at_source = false;
};

// Copies one file's content, permission bits and modification time from `from`
// onto `to`, creating `to` or replacing the content of an existing file there.
// A link at `from` is never followed: it fails (ELOOP; on Windows the link
// itself is not read). A folder, pipe, device or socket is refused rather than
// read. What a failure at the source left at `to` is the caller's to remove.
std::expected<void, FileCopyFailure> copy_file_checked(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// The same copy with the failure's system error only.
std::expected<void, SystemError> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// The names of the items in `folder` ("." and ".." left out), in the system's
// listing order. On Windows also past 260 characters, where the C runtime's
// folder listing (and so std::filesystem::directory_iterator) fails.
std::expected<std::vector<std::filesystem::path>, SystemError> list_folder(
    const std::filesystem::path& folder);

// True when `path` is a folder itself, judged without following links: false for
// a link to a folder, and on Windows for a junction or any other name-surrogate
// reparse point (which the standard library's symlink_status follows there).
// Fails with the system error when the item cannot be read.
std::expected<bool, SystemError> is_real_folder(const std::filesystem::path& path);

// Removes `path` with everything in it, as far as it goes. Links and junctions
// are removed themselves, never what they lead to; a read-only file or folder
// (Windows, where a copy keeps that attribute) is made writable first. Returns
// the first failure; a missing `path` is none.
std::expected<void, SystemError> remove_tree(const std::filesystem::path& path);

}  // namespace zeld::platform
