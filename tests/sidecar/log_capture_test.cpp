#include "sidecar/log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "paths/file_names.h"
#include "platform/process.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

using testing::TempDir;

std::shared_ptr<ReaderStop> new_reader_stop() {
    return std::make_shared<ReaderStop>(platform::CancelEvent::create().value());
}

void write_all(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<std::string> read_all_lines(LogLineReader& reader) {
    std::vector<std::string> lines;
    while (true) {
        NextLine next = reader.next_line();
        if (next.kind != NextLine::Kind::Line) break;
        lines.push_back(next.text);
    }
    return lines;
}

TEST(LogLineReaderTest, SplitsDecodesAndKeepsTheLastUnfinishedLine) {
    auto pipe = platform::create_output_pipe().value();
    const std::string long_line(20'000, 'x');  // longer than two read buffers
    std::thread writer([fd = pipe.write_end.release(), &long_line] {
        write_all(fd, "crlf line\r\nbad \xff\xfe \xc3(\n\n");
        write_all(fd, long_line + "\ncaf\xc3\xa9 \xe2\x98\x83\nsplit ");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_all(fd, "across writes\nlone cr\rstays\nlast line without feed\r");
        ::close(fd);
    });
    LogLineReader reader(std::move(pipe.read_end), new_reader_stop());
    const std::vector<std::string> expected = {"crlf line",
                                               "bad \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd(",
                                               "",
                                               long_line,
                                               "caf\xc3\xa9 \xe2\x98\x83",
                                               "split across writes",
                                               "lone cr\rstays",
                                               "last line without feed\r"};
    EXPECT_EQ(read_all_lines(reader), expected);
    EXPECT_EQ(reader.next_line().kind, NextLine::Kind::End);
    writer.join();
}

TEST(LogLineReaderTest, BufferedLinesComeWithoutAnotherRead) {
    auto pipe = platform::create_output_pipe().value();
    write_all(pipe.write_end.fd(), "a\nb\r\nunfinished");  // the writer end stays open
    LogLineReader reader(std::move(pipe.read_end), new_reader_stop());
    EXPECT_EQ(reader.next_line().text, "a");
    EXPECT_EQ(reader.next_buffered_line(), "b");
    EXPECT_EQ(reader.next_buffered_line(), std::nullopt);  // a read would wait here for good
    write_all(pipe.write_end.fd(), " now\n");
    EXPECT_EQ(reader.next_line().text, "unfinished now");
}

TEST(CopyLinesToLogTest, EveryLineOfABurstLandsWholeAndInOrder) {
    TempDir dir;
    const auto log = dir / "sidecar.log";
    auto pipe = platform::create_output_pipe().value();
    const std::string long_line(20'000, 'x');  // longer than two read buffers
    std::string burst;
    std::string expected;
    for (int line = 0; line < 2'000; ++line) {
        burst += "line " + std::to_string(line) + (line % 2 ? "\r\n" : "\n");
        expected += "line " + std::to_string(line) + "\n";
    }
    burst += long_line + "\nbad \xff\n\nlast";
    expected += long_line + "\nbad \xef\xbf\xbd\n\nlast\n";
    std::thread writer([fd = pipe.write_end.release(), &burst] {
        write_all(fd, burst);
        ::close(fd);
    });
    LogLineReader reader(std::move(pipe.read_end), new_reader_stop());
    copy_lines_to_log(reader, log);
    writer.join();
    EXPECT_EQ(testing::read_file(log), expected);
}

TEST(LogLineReaderTest, StopEndsABlockedReadButKeepsWhatThePipeHolds) {
    auto pipe = platform::create_output_pipe().value();
    auto stop = new_reader_stop();
    write_all(pipe.write_end.fd(), "unfinished");
    LogLineReader reader(std::move(pipe.read_end), stop);
    std::thread stopper([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop->request();
    });
    // The writer end is still open, as when a descendant of the sidecar holds it.
    EXPECT_EQ(read_all_lines(reader), std::vector<std::string>{"unfinished"});
    stopper.join();
    write_all(pipe.write_end.fd(), " written after the end\n");
    EXPECT_EQ(reader.next_line().kind, NextLine::Kind::End);
}

// The sidecar's last words: written just before it ended, still in the pipe when
// the shell stops the readers.
TEST(CopyLinesToLogTest, LinesLeftInThePipeAtAStopReachTheLog) {
    TempDir dir;
    const auto log = dir / "sidecar.log";
    auto pipe = platform::create_output_pipe().value();
    auto stop = new_reader_stop();
    std::string expected;
    for (int line = 0; line < 500; ++line) {
        const std::string text = "shutting down, step " + std::to_string(line) + "\n";
        write_all(pipe.write_end.fd(), text);
        expected += text;
    }
    write_all(pipe.write_end.fd(), "last words without a line feed");
    expected += "last words without a line feed\n";
    pipe.write_end = platform::OpenFile();
    stop->request();
    LogLineReader reader(std::move(pipe.read_end), stop);
    copy_lines_to_log(reader, log);
    EXPECT_EQ(testing::read_file(log), expected);
}

TEST(LogLineReaderTest, AfterAStopAWriterThatNeverEndsIsReadOnlyUpToTheLimit) {
    auto pipe = platform::create_output_pipe().value();
    auto stop = new_reader_stop();
    std::atomic<bool> writing = true;
    // Non-blocking, so that the writer never waits on the pipe once the reader is done.
    ASSERT_EQ(::fcntl(pipe.write_end.fd(), F_SETFL, O_NONBLOCK), 0);
    std::thread writer([fd = pipe.write_end.fd(), &writing] {
        const std::string line = std::string(99, 'w') + "\n";
        while (writing) {
            if (::write(fd, line.data(), line.size()) < 0) std::this_thread::yield();  // the pipe is full
        }
    });
    stop->request();
    LogLineReader reader(std::move(pipe.read_end), stop);
    std::size_t bytes = 0;
    for (const auto& line : read_all_lines(reader)) bytes += line.size() + 1;
    writing = false;
    writer.join();
    EXPECT_LE(bytes, kLogDrainLimitBytes + kLogReadBufferBytes);
}

TEST(AppendLogLineTest, AppendsLinesAndRecreatesADeletedLog) {
    TempDir dir;
    const auto log = dir / "sidecar.log";
    append_log_line(log, "one");
    append_log_line(log, "");
    append_log_line(log, "three");
    EXPECT_EQ(testing::read_file(log), "one\n\nthree\n");
    std::filesystem::remove(log);
    append_log_line(log, "four");
    EXPECT_EQ(testing::read_file(log), "four\n");
    append_log_line(dir / "missing-folder" / "sidecar.log", "dropped");  // swallowed
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

TEST(AppendLogLineTest, ANewLogIsReadableByItsOwnerOnly) {
    TempDir dir;
    const auto fresh = dir / "sidecar.log";
    const auto existing = dir / "existing.log";
    testing::write_file(existing, "");
    std::filesystem::permissions(existing, std::filesystem::perms(0644));
    const mode_t previous_umask = ::umask(022);
    append_log_line(fresh, "what the web application printed");
    append_log_line(existing, "line");
    ::umask(previous_umask);
    EXPECT_EQ(std::filesystem::status(fresh).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(existing).permissions(), std::filesystem::perms(0644))
        << "left as it is";
}

TEST(RotateSidecarLogTest, RotatesAtTheThresholdOnly) {
    struct Case {
        const char* name;
        std::optional<std::uintmax_t> log_size;  // nothing: no log
        bool has_previous;
        bool rotated;
    };
    const std::vector<Case> cases = {
        {"no log yet", std::nullopt, true, false},
        {"one byte below", SIDECAR_LOG_ROTATE_BYTES - 1, true, false},
        {"exactly the threshold, previous replaced", SIDECAR_LOG_ROTATE_BYTES, true, true},
        {"above the threshold, no previous", SIDECAR_LOG_ROTATE_BYTES + 10, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto log = dir / "sidecar.log";
        const auto previous = dir / std::string(paths::kSidecarLogPrevious);
        if (c.log_size) {
            testing::write_file(log, "head");
            std::filesystem::resize_file(log, *c.log_size);
        }
        if (c.has_previous) testing::write_file(previous, "old generation");
        ASSERT_TRUE(rotate_sidecar_log(log).has_value());
        if (c.rotated) {
            EXPECT_FALSE(std::filesystem::exists(log));
            EXPECT_EQ(std::filesystem::file_size(previous), *c.log_size);
        } else {
            EXPECT_EQ(std::filesystem::exists(log), c.log_size.has_value());
            if (c.log_size) {
                EXPECT_EQ(std::filesystem::file_size(log), *c.log_size);
            }
            if (c.has_previous) {
                EXPECT_EQ(testing::read_file(previous), "old generation");
            }
        }
    }
}

TEST(RotateSidecarLogTest, ReturnsTheRenameFailure) {
    TempDir dir;
    const auto log = dir / "sidecar.log";
    testing::write_file(log, "head");
    std::filesystem::resize_file(log, SIDECAR_LOG_ROTATE_BYTES);
    // A non-empty folder in place of the previous generation can be neither
    // deleted nor replaced.
    testing::write_file(dir / std::string(paths::kSidecarLogPrevious) / "keep", "x");
    const auto rotated = rotate_sidecar_log(log);
    ASSERT_FALSE(rotated.has_value());
    EXPECT_EQ(rotated.error().text(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace zeld::sidecar
