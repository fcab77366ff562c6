#include "sidecar/log_capture.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "paths/file_names.h"
#include "platform/pipe_read.h"
#include "platform/regular_file.h"
#include "text/utf8.h"

namespace zeld::sidecar {

namespace {

constexpr std::chrono::milliseconds kWouldBlockPause{20};

NextLine end_of_stream() { return {NextLine::Kind::End, {}, {}}; }

}  // namespace

LogLineReader::LogLineReader(platform::OpenFile pipe, std::shared_ptr<const ReaderStop> stop)
    : pipe_(std::move(pipe)), stop_(std::move(stop)) {}

bool LogLineReader::take_buffered_line() {
    const std::byte* begin = buffer_.data() + buffered_begin_;
    const std::byte* end = buffer_.data() + buffered_end_;
    const std::byte* line_feed = std::find(begin, end, std::byte{'\n'});
    const std::byte* taken_end = line_feed == end ? end : line_feed + 1;
    pending_.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(taken_end - begin));
    buffered_begin_ += static_cast<std::size_t>(taken_end - begin);
    return line_feed != end;
}

NextLine LogLineReader::finish_line() {
    std::string text = text::decode_utf8_lossy(pending_);
    pending_.clear();
    if (text.ends_with('\n')) {
        text.pop_back();
        if (text.ends_with('\r')) text.pop_back();
    }
    return {NextLine::Kind::Line, std::move(text), {}};
}

bool LogLineReader::holds_whole_line() const {
    const std::byte* begin = buffer_.data() + buffered_begin_;
    const std::byte* end = buffer_.data() + buffered_end_;
    return std::find(begin, end, std::byte{'\n'}) != end;
}

std::optional<std::string> LogLineReader::next_buffered_line() {
    if (!holds_whole_line()) return std::nullopt;
    take_buffered_line();
    return finish_line().text;
}

NextLine LogLineReader::next_line() {
    if (finished_) return end_of_stream();
    while (true) {
        if (buffered_begin_ < buffered_end_ && take_buffered_line()) return finish_line();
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
                if (stop_->is_requested()) return end_of_output();
                std::this_thread::sleep_for(kWouldBlockPause);
                continue;
            case platform::ReadFailure::Kind::Aborted:
                // A stop: the next pass takes what the pipe holds.
                if (stop_->is_requested()) continue;
                [[fallthrough]];
            default:
                if (stop_->is_requested()) return end_of_output();
                return {NextLine::Kind::Error, {}, got.error().error};
        }
    }
}

std::expected<std::size_t, platform::ReadFailure> LogLineReader::read_what_the_pipe_holds() {
    if (drained_bytes_ >= kLogDrainLimitBytes) return 0;
    const auto got = platform::read_pipe_now(pipe_.fd(), buffer_);
    if (got) drained_bytes_ += *got;
    return got;
}

NextLine LogLineReader::end_of_output() {
    finished_ = true;
    return pending_.empty() ? end_of_stream() : finish_line();
}

void LogAppender::append(std::string_view records) {
    // Closed first, so that a deletion still pending on this handle completes
    // before the log is made again.
    if (file_.is_open() && !platform::names_open_file(log_path_, file_)) file_ = platform::OpenFile();
    if (!file_.is_open()) {
        auto opened = platform::open_regular_file_for_writing(log_path_, platform::WriteMode::Append,
                                                              platform::NewFileAccess::OwnerOnly);
        if (!opened) return;
        file_ = std::move(*opened);
    }
    (void)platform::write_all(file_, records);
    if (!platform::can_tell_names_of_open_files()) file_ = platform::OpenFile();
}

void append_log_line(const std::filesystem::path& log_path, std::string_view line) {
    std::string record(line);
    record.push_back('\n');
    LogAppender(log_path).append(record);
}

std::expected<void, platform::SystemError> rotate_sidecar_log(const std::filesystem::path& log_path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(log_path, error);
    if (error || size < SIDECAR_LOG_ROTATE_BYTES) return {};
    const auto previous = log_path.parent_path() / std::filesystem::path(paths::kSidecarLogPrevious);
    std::filesystem::remove(previous, error);
    return platform::rename_replacing(log_path, previous);
}

void copy_lines_to_log(LogLineReader& reader, const std::filesystem::path& log_path) {
    LogAppender log(log_path);
    std::string records;
    while (true) {
        NextLine next = reader.next_line();
        if (next.kind != NextLine::Kind::Line) return;
        records.assign(next.text).push_back('\n');
        while (auto line = reader.next_buffered_line()) records.append(*line).push_back('\n');
        log.append(records);
    }
}

}  // namespace zeld::sidecar
