#pragma once

// Reads and writes of the shell's own files (lock, pid file, desktop and
// migration state, logs). Every descriptor opened here is closed on exec, and
// opening never waits: only a regular file is accepted, while a pipe, socket or
// device at the path fails with a system error (as does a folder), so that such
// a file counts as one that cannot be read or written. Links are followed.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/system_error.h"

namespace zeld::platform {

// Who may read and write a file that an open creates (the umask still applies).
enum class NewFileAccess {
    Everyone,   // read and write for everyone
    OwnerOnly,  // read and write for the owner only
};

enum class WriteMode {
    KeepContent,  // write from the start, keeping what is there
    Truncate,     // empty the file first
    Append,       // every write goes to the end
};

// The whole content of the regular file at `path`.
std::expected<std::string, SystemError> read_regular_file(const std::filesystem::path& path);

// At most the first `max_bytes` bytes of the regular file at `path` (all of it
// when it is shorter): a small file is read without reading whatever a large
// one at its place holds.
std::expected<std::string, SystemError> read_regular_file_head(const std::filesystem::path& path,
                                                               std::size_t max_bytes);

// Opens the regular file at `path` for writing, creating it when missing.
std::expected<OpenFile, SystemError> open_regular_file_for_writing(const std::filesystem::path& path,
                                                                   WriteMode mode, NewFileAccess access);

// Whether `names_open_file` can tell at all. Where it cannot (Windows: a file
// deleted while another handle keeps it open may go on opening by its path
// there), a writer that follows a path opens it for each write and closes it
// after, so that the file can be moved, deleted or replaced in between.
bool can_tell_names_of_open_files();

// True while `path` names the very file `file` has open: false once that file
// was moved away or deleted, when another file took its place, and always where
// this cannot be told.
bool names_open_file(const std::filesystem::path& path, const OpenFile& file);

// Writes all of `bytes`, going on after interruptions.
std::expected<void, SystemError> write_all(const OpenFile& file, std::string_view bytes);

// Puts `content` at `path` in one step: writes it to the new file `temporary`
// (removing whatever an earlier attempt left there), flushes it to the disk and
// renames it over `path`. `path` then holds either what it held before or all of
// `content`, never a part; whatever was at `path` is replaced if the system
// allows. On failure the temporary file is removed again.
std::expected<void, SystemError> replace_file(const std::filesystem::path& path,
                                              const std::filesystem::path& temporary,
                                              std::string_view content, NewFileAccess access);

// Renames `from` to `to`, replacing a file already at `to`.
std::expected<void, SystemError> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

}  // namespace zeld::platform
