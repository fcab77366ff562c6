#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/open_file.h"
#include "platform/pipe_read.h"
#include "platform/system_error.h"
#include "sidecar/reader_stop.h"

namespace zeld::sidecar {

// A log at least this large is moved aside to its previous generation, at a
// boot and while the sidecar writes to it.
inline constexpr std::uint64_t SIDECAR_LOG_ROTATE_BYTES = 52'428'800;
inline constexpr std::size_t kLogReadBufferBytes = 8'192;
// A line longer than this (in bytes of the sidecar's output, without its line
// ending) is handed on in pieces of at most this size, so that output without
// line feeds never piles up in the shell.
inline constexpr std::size_t kLogLineLimitBytes = 65'536;
// After a stop, a reader takes at most this much more from its pipe: what the
// sidecar wrote before it ended, but not the output of a descendant that goes on
// writing for ever.
inline constexpr std::size_t kLogDrainLimitBytes = 1'048'576;

// The result of reading one line: a line (without its line ending), the end of
// the stream, or a read error. A line longer than kLogLineLimitBytes comes as
// several Lines, each marked `cut`, the last one too.
struct NextLine {
    enum class Kind { Line, End, Error };
    Kind kind;
    std::string text;
    platform::SystemError error;
    bool cut = false;
};

// Splits one output pipe of the sidecar into lines. Once a stop is requested the
// reader no longer waits for output: it still hands on every line the pipe holds
// (up to kLogDrainLimitBytes), the last one even without its line feed, and
// then ends. It never holds more than kLogLineLimitBytes + 2 bytes of an
// unfinished line besides its read buffer.
class LogLineReader {
public:
    LogLineReader(platform::OpenFile pipe, std::shared_ptr<const ReaderStop> stop);
    NextLine next_line();
    // A further line (or piece of a long one) when the bytes read already hold
    // it; never reads the pipe.
    std::optional<std::string> next_buffered_line();
    // The bytes of an unfinished line held back.
    std::size_t pending_bytes() const { return pending_.size(); }

private:
    enum class Taken { Partial, Line, Piece };
    NextLine finish_line();
    NextLine finish_piece();
    NextLine finish(Taken taken);
    std::optional<NextLine> next_buffered();  // a line or piece from the bytes read, if they hold one
    NextLine end_of_output();                 // the unfinished last line, if any; the end after it
    std::expected<std::size_t, platform::ReadFailure> read_what_the_pipe_holds();
    // Moves buffered bytes to `pending_`: up to and including a line feed (a
    // Line), or until it holds more than a line may (a Piece).
    Taken take_buffered_bytes();
    // The most `pending_` may hold before it is cut.
    std::size_t line_capacity() const;

    platform::OpenFile pipe_;
    std::shared_ptr<const ReaderStop> stop_;
    std::array<std::byte, kLogReadBufferBytes> buffer_{};
    std::size_t buffered_begin_ = 0;
    std::size_t buffered_end_ = 0;
    std::string pending_;
    std::size_t drained_bytes_ = 0;
    bool continued_ = false;  // the line under way was cut
    bool finished_ = false;
};

// Appends `line` and a line feed to the log, opening and closing the file for
// this one line (a log moved away or deleted meanwhile is made again); failures
// lose the line silently.
void append_log_line(const std::filesystem::path& log_path, std::string_view line);

// Appends batches of records (whole lines, each with its line feed) to the log,
// each batch in one write. The file stays open from one batch to the next while
// its path still names it (where the system cannot tell, each batch opens and
// closes it); a log moved away or deleted meanwhile is made again at its path
// with the next batch. A link at the path is never written through. Failures
// lose the batch and are returned.
class LogAppender {
public:
    explicit LogAppender(std::filesystem::path log_path) : log_path_(std::move(log_path)) {}
    // The log's size after the batch.
    std::expected<std::uint64_t, platform::SystemError> append(std::string_view records);
    // Closes the log until the next batch.
    void close() { file_ = platform::OpenFile(); }

private:
    std::filesystem::path log_path_;
    platform::OpenFile file_;
};

// Moves a log of at least `rotate_bytes` to "sidecar.log.1" beside it, replacing
// the previous generation. Only a regular file is moved: a link at the log's
// path is left alone. Only the rename can fail.
std::expected<void, platform::SystemError> rotate_sidecar_log(
    const std::filesystem::path& log_path, std::uint64_t rotate_bytes = SIDECAR_LOG_ROTATE_BYTES);

// The sidecar's log as its two readers write it, safe to share between them:
// one batch at a time, each whole in the file, and once the log has reached
// `rotate_bytes` it is rotated before the next batch, so that a running sidecar
// leaves at most the log and one previous generation. A log that cannot be
// opened (a link in its place, a folder) is told once on standard error; its
// lines are dropped.
class SidecarLog {
public:
    explicit SidecarLog(std::filesystem::path log_path,
                        std::uint64_t rotate_bytes = SIDECAR_LOG_ROTATE_BYTES);
    void append(std::string_view records);
    void append_line(std::string_view line);
    const std::filesystem::path& path() const { return log_path_; }

private:
    std::filesystem::path log_path_;
    std::uint64_t rotate_bytes_;
    std::mutex mutex_;
    LogAppender appender_;
    bool failure_told_ = false;
};

// Copies every further line of `reader` to the log until the stream ends or a
// read fails: all the whole lines that one read of the pipe brought go to the
// log together, in one write, so a line of the other stream never lands inside
// them.
void copy_lines_to_log(LogLineReader& reader, SidecarLog& log);

}  // namespace zeld::sidecar
