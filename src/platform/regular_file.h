#pragma once

// Reads and writes of the shell's own files (lock, pid file, desktop and
// migration state, logs). Every descriptor opened here is closed on exec, and
// opening never waits: only a regular file is accepted, while a pipe, socket or
// device at the path fails with a system error (as does a folder), so that such
// a file counts as one that cannot be read or written. Reads follow links;
// writes never do: a link (a reparse point on Windows) in the place of a file
// is never written through.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/open_file.h"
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

// The most the shell reads of one of its small files (pid file, desktop state):
// far more than it ever writes there, far less than a file it did not write may hold.
inline constexpr std::size_t kSmallFileLimitBytes = 1'048'576;

// The whole content of the regular file at `path`.
std::expected<std::string, SystemError> read_regular_file(const std::filesystem::path& path);

// The whole content of the regular file at `path` when it holds at most
// `limit` bytes; a larger file fails at once (see `is_file_too_large`) without
// being read, also when it is sparse or grows while being read.
std::expected<std::string, SystemError> read_small_regular_file(const std::filesystem::path& path,
                                                                std::size_t limit = kSmallFileLimitBytes);

// True when a read failed because the file holds more than the limit.
bool is_file_too_large(const SystemError& error);

// Opens the regular file at `path` for writing, creating it when missing. A
// link at `path` is refused (see `is_link_refused`), never followed: neither
// the link nor its target is changed.
std::expected<OpenFile, SystemError> open_regular_file_for_writing(const std::filesystem::path& path,
                                                                   WriteMode mode, NewFileAccess access);

// True when an open failed because `path` names a link.
bool is_link_refused(const SystemError& error);

// The size of the open file.
std::expected<std::uint64_t, SystemError> open_file_size(const OpenFile& file);

// What `path` itself names; a link is not followed (it counts as Other).
struct PathEntry {
    enum class Kind { Missing, RegularFile, Other };
    Kind kind;
    std::uint64_t size = 0;  // of a regular file
};
PathEntry path_entry(const std::filesystem::path& path);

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
