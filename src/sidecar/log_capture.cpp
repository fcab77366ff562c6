/*
 * Turns the bytes of an output pipe into lines of limited length and appends them to a log that is
 * rotated by size. Bytes go from the pipe into buffer_, from there into pending_ until a line feed
 * or the limit is reached, and leave as decoded text. copy_lines_to_log gathers the lines that are
 * ready into one batch, and SidecarLog writes it under a mutex, so several readers can share one
 * log. After a stop request a reader still takes what the pipe holds, up to a limit, before it
 * reports the end.
 */
#include "sidecar/log_capture.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "core/messages.h"
#include "paths/file_names.h"
#include "platform/pipe_read.h"
#include "platform/regular_file.h"
#include "text/utf8.h"

namespace zeld::sidecar {

namespace {

// Keeps next_line from spinning while a pipe that does not block has no data.
constexpr std::chrono::milliseconds kWouldBlockPause{20};

NextLine end_of_stream() { return {NextLine::Kind::End, {}, {}}; }

}  // namespace

LogLineReader::LogLineReader(platform::OpenFile pipe, std::shared_ptr<const ReaderStop> stop)
    : pipe_(std::move(pipe)), stop_(std::move(stop)) {}

// Moves bytes up to and including the first line feed, but no more than fit, from buffer_ to
// pending_. A Line or Piece must be passed to finish() before the next call: pending_ could
// otherwise be longer than the capacity, and the unsigned subtraction for `room` would wrap.
LogLineReader::Taken LogLineReader::take_buffered_bytes() {
    const std::byte* begin = buffer_.data() + buffered_begin_;
    const std::byte* end = buffer_.data() + buffered_end_;
    const std::size_t room = line_capacity() - pending_.size();
    const std::byte* window_end = begin + std::min(room, static_cast<std::size_t>(end - begin));
    const std::byte* line_feed = std::find(begin, window_end, std::byte{'\n'});
    const std::byte* taken_end = line_feed == window_end ? window_end : line_feed + 1;
    pending_.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(taken_end - begin));
    buffered_begin_ += static_cast<std::size_t>(taken_end - begin);
    if (line_feed != window_end) return Taken::Line;
    // The capacity is asked for again because the bytes just added can raise it. With a limit of
    // 4, abcdX fills 5 places and is a Piece, while abcd and a carriage return raise the capacity
    // to 6 and stay Partial until the next byte shows whether a line feed follows.
    return pending_.size() > line_capacity() - 1 ? Taken::Piece : Taken::Partial;
}

std::size_t LogLineReader::line_capacity() const {
    // A line of exactly the limit and its line feed; or, once the limit and a
    // carriage return are in, that line and its CR LF.
    constexpr std::size_t kLineAndFeed = kLogLineLimitBytes + 1;
    return pending_.size() == kLineAndFeed && pending_.back() == '\r' ? kLineAndFeed + 1 : kLineAndFeed;
}

NextLine LogLineReader::finish_line() {
    std::string text = text::decode_utf8_lossy(pending_);
    pending_.clear();
    // Text left at the end of the output may lack a line feed; a carriage return at its end is
    // then kept.
    if (text.ends_with('\n')) {
        text.pop_back();
        if (text.ends_with('\r')) text.pop_back();
    }
    // The last part of a divided line is marked as cut too, and the flag is cleared for the line
    // after it.
    const bool cut = std::exchange(continued_, false);
    return {NextLine::Kind::Line, std::move(text), {}, cut};
}

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where to cut `bytes` (longer than kLogLineLimitBytes) into a piece: at the
// limit, or up to three bytes before it so as not to split a character.
std::size_t piece_end(std::string_view bytes) {
    // Looks at the first byte that would be left out. If a three-byte character starts one byte
    // before the limit, the byte at the limit is a continuation byte and the one before it is not,
    // so the cut falls at limit - 1.
    for (std::size_t back = 0; back < 4; ++back) {
        if (!is_continuation_byte(bytes[kLogLineLimitBytes - back])) return kLogLineLimitBytes - back;
    }
    // Four continuation bytes in a row cannot occur in valid UTF-8, so there is no character to
    // keep whole.
    return kLogLineLimitBytes;
}

}  // namespace

NextLine LogLineReader::finish_piece() {
    // What stays behind holds no line feed: a carriage return ending the piece
    // is the sidecar's own, not part of a line ending.
    const std::size_t end = piece_end(pending_);
    std::string text = text::decode_utf8_lossy(std::string_view(pending_).substr(0, end));
    // The rest stays at the front of pending_, ahead of the bytes still in buffer_, and begins the
    // next piece or line.
    pending_.erase(0, end);
    continued_ = true;
    return {NextLine::Kind::Line, std::move(text), {}, true};
}

NextLine LogLineReader::finish(Taken taken) { return taken == Taken::Piece ? finish_piece() : finish_line(); }

std::optional<NextLine> LogLineReader::next_buffered() {
    // One pass may stop at Partial with bytes still buffered, as after a carriage return at the
    // limit, hence the loop. When it runs dry, the unfinished line waits in pending_ for the next
    // read.
    while (buffered_begin_ < buffered_end_) {
        if (const Taken taken = take_buffered_bytes(); taken != Taken::Partial) return finish(taken);
    }
    return std::nullopt;
}

// Does not touch the pipe, so it cannot wait; no value means that a further line needs next_line.
std::optional<std::string> LogLineReader::next_buffered_line() {
    auto next = next_buffered();
    if (!next) return std::nullopt;
    return std::move(next->text);
}

NextLine LogLineReader::next_line() {
    if (finished_) return end_of_stream();
    while (true) {
        if (auto buffered = next_buffered()) return std::move(*buffered);
        // Asked anew on each pass, so a stop that arrives during a waiting read switches the
        // following pass to draining.
        const auto got = stop_->is_requested() ? read_what_the_pipe_holds()
                                               : platform::read_pipe(pipe_.fd(), stop_->cancel, buffer_);
        if (got) {
            if (*got == 0) return end_of_output();
            buffered_begin_ = 0;
            buffered_end_ = *got;
            continue;
        }
        switch (got.error().kind) {
            case platform::ReadFailure::Kind::Interrupted:
                continue;
            case platform::ReadFailure::Kind::WouldBlock:
                // While draining, an empty pipe is the end; without a stop it only means waiting.
                if (stop_->is_requested()) return end_of_output();
                std::this_thread::sleep_for(kWouldBlockPause);
                continue;
            case platform::ReadFailure::Kind::Aborted:
                // A stop: the next pass takes what the pipe holds.
                if (stop_->is_requested()) continue;
                [[fallthrough]];
            default:
                // After a stop a failed read counts as the end, so text already collected is still
                // delivered.
                if (stop_->is_requested()) return end_of_output();
                return {NextLine::Kind::Error, {}, got.error().error};
        }
    }
}

std::expected<std::size_t, platform::ReadFailure> LogLineReader::read_what_the_pipe_holds() {
    // Zero reads as the end of the output in next_line, so a process that keeps writing cannot
    // hold up a stop forever. The total is checked before the read and can pass the limit by less
    // than one buffer.
    if (drained_bytes_ >= kLogDrainLimitBytes) return 0;
    const auto got = platform::read_pipe_now(pipe_.fd(), buffer_);
    if (got) drained_bytes_ += *got;
    return got;
}

NextLine LogLineReader::end_of_output() {
    // The limit and a carriage return: a piece, then the rest.
    if (pending_.size() > kLogLineLimitBytes) return finish_piece();
    // Set before the last unfinished line is returned, so the call after it reports the end
    // without reading.
    finished_ = true;
    return pending_.empty() ? end_of_stream() : finish_line();
}

std::expected<std::uint64_t, platform::SystemError> LogAppender::append(std::string_view records) {
    // Closed first, so that a deletion still pending on this handle completes
    // before the log is made again.
    if (file_.is_open() && !platform::names_open_file(log_path_, file_)) file_ = platform::OpenFile();
    if (!file_.is_open()) {
        auto opened = platform::open_regular_file_for_writing(log_path_, platform::WriteMode::Append,
                                                              platform::NewFileAccess::OwnerOnly);
        if (!opened) return std::unexpected(opened.error());
        file_ = std::move(*opened);
    }
    auto written = platform::write_all(file_, records);
    auto size = written ? platform::open_file_size(file_) : std::unexpected(written.error());
    // Where the check above is not possible, the file is closed after each batch and the next one
    // finds the log by name.
    if (!platform::can_tell_names_of_open_files()) file_ = platform::OpenFile();
    return size;
}

// Opens the log for this one line and ignores a failure.
void append_log_line(const std::filesystem::path& log_path, std::string_view line) {
    std::string record(line);
    record.push_back('\n');
    (void)LogAppender(log_path).append(record);
}

std::expected<void, platform::SystemError> rotate_sidecar_log(const std::filesystem::path& log_path,
                                                              std::uint64_t rotate_bytes) {
    const platform::PathEntry log = platform::path_entry(log_path);
    // A missing log or one below the limit is a success with nothing to do; a size equal to the
    // limit rotates.
    if (log.kind != platform::PathEntry::Kind::RegularFile || log.size < rotate_bytes) return {};
    const auto previous = log_path.parent_path() / std::filesystem::path(paths::kSidecarLogPrevious);
    std::error_code error;
    // A failed removal is ignored because the rename reports whether the move worked. One earlier
    // log is kept.
    std::filesystem::remove(previous, error);
    return platform::rename_replacing(log_path, previous);
}

// appender_ is given the member, since the parameter has been moved from by then; log_path_ must
// therefore be declared before appender_.
SidecarLog::SidecarLog(std::filesystem::path log_path, std::uint64_t rotate_bytes)
    : log_path_(std::move(log_path)), rotate_bytes_(rotate_bytes), appender_(log_path_) {}

void SidecarLog::append(std::string_view records) {
    std::lock_guard lock(mutex_);
    const auto size = appender_.append(records);
    if (!size) {
        // Only the first failure is told, though later batches still try to write. The batch that
        // failed is dropped.
        if (!std::exchange(failure_told_, true)) {
            messages::print_diagnostic(
                messages::sidecar_log_not_written(text::path_text(log_path_), size.error().text()));
        }
        return;
    }
    // The size includes this batch, so a log can exceed the limit by part of a batch. A failed
    // rotation is ignored and tried again after the next batch.
    if (*size < rotate_bytes_) return;
    // Moved while no batch is under way: every line lands whole in one of the two.
    appender_.close();
    (void)rotate_sidecar_log(log_path_, rotate_bytes_);
}

void SidecarLog::append_line(std::string_view line) {
    std::string record(line);
    record.push_back('\n');
    append(record);
}

// Waits for one line, then adds those already buffered, so a burst of output costs one lock and
// one write.
void copy_lines_to_log(LogLineReader& reader, SidecarLog& log) {
    std::string records;
    while (true) {
        NextLine next = reader.next_line();
        // An error ends the copying just as the end of the output does, and is not reported here.
        if (next.kind != NextLine::Kind::Line) return;
        // A piece of a cut line gets its own line feed, so an overlong line takes several lines in
        // the log.
        records.assign(next.text).push_back('\n');
        while (auto line = reader.next_buffered_line()) records.append(*line).push_back('\n');
        log.append(records);
    }
}

}  // namespace zeld::sidecar
