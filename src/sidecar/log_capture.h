#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/pipe_read.h"
#include "platform/system_error.h"
#include "sidecar/reader_stop.h"

namespace zeld::sidecar {

// A log at least this large is moved aside to its previous generation at the next boot.
inline constexpr std::uint64_t SIDECAR_LOG_ROTATE_BYTES = 52'428'800;
inline constexpr std::size_t kLogReadBufferBytes = 8'192;
// After a stop, a reader takes at most this much more from its pipe: what the
// sidecar wrote before it ended, but not the output of a descendant that goes on
// writing for ever.
inline constexpr std::size_t kLogDrainLimitBytes = 1'048'576;

// The result of reading one line: a line (without its line ending), the end of
// the stream, or a read error.
struct NextLine {
    enum class Kind { Line, End, Error };
    Kind kind;
    std::string text;
    platform::SystemError error;
};

// Splits one output pipe of the sidecar into lines. Once a stop is requested the
// reader no longer waits for output: it still hands on every line the pipe holds
// (up to kLogDrainLimitBytes), the last one even without its line feed, and
// then ends.
class LogLineReader {
public:
    LogLineReader(platform::OpenFile pipe, std::shared_ptr<const ReaderStop> stop);
    NextLine next_line();
    // A further line when the bytes read already hold a whole one; never reads
    // the pipe.
    std::optional<std::string> next_buffered_line();

private:
    NextLine finish_line();
    NextLine end_of_output();  // the unfinished last line, if any; the end after it
    std::expected<std::size_t, platform::ReadFailure> read_what_the_pipe_holds();
    bool take_buffered_line();  // true when `pending_` now ends with a line feed
    bool holds_whole_line() const;

    platform::OpenFile pipe_;
    std::shared_ptr<const ReaderStop> stop_;
    std::array<std::byte, kLogReadBufferBytes> buffer_{};
    std::size_t buffered_begin_ = 0;
    std::size_t buffered_end_ = 0;
    std::string pending_;
    std::size_t drained_bytes_ = 0;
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
// with the next batch. Failures lose the batch silently.
class LogAppender {
public:
    explicit LogAppender(std::filesystem::path log_path) : log_path_(std::move(log_path)) {}
    void append(std::string_view records);

private:
    std::filesystem::path log_path_;
    platform::OpenFile file_;
};

// Moves a log of at least SIDECAR_LOG_ROTATE_BYTES to "sidecar.log.1" beside it,
// replacing the previous generation. Only the rename can fail.
std::expected<void, platform::SystemError> rotate_sidecar_log(const std::filesystem::path& log_path);

// Copies every further line of `reader` to the log until the stream ends or a
// read fails: all the whole lines that one read of the pipe brought go to the
// log together, in one write, so a line of the other stream never lands inside
// them.
void copy_lines_to_log(LogLineReader& reader, const std::filesystem::path& log_path);

}  // namespace zeld::sidecar
