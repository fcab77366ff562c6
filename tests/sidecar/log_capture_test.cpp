/*
 * Exercises the path of sidecar output from a pipe to the log file. A thread or the test itself
 * writes bytes into a pipe, a LogLineReader splits and decodes them into lines or cut pieces, and
 * copy_lines_to_log or scan_for_ready_line passes these on to a SidecarLog, which rotates the file
 * at its limit. A ReaderStop shared with the reader ends reading while the write end is still
 * open. Other tests call append_log_line and rotate_sidecar_log directly on files. Where a test
 * relies on end of file, the write end has to be closed first, or the reader would go on waiting.
 */
#include "sidecar/log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "paths/file_names.h"
#include "platform/process_launch.h"
#include "sidecar/ready_line.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

using testing::TempDir;

// A test that wants to stop its reader keeps a copy of this pointer and calls request() on it.
// Where the result goes straight into the reader, nobody can request the stop, and reading ends at
// end of file or when the test stops asking.
std::shared_ptr<ReaderStop> new_reader_stop() {
    return std::make_shared<ReaderStop>(platform::CancelEvent::create().value());
}

// One write must take all the bytes. On a blocking pipe it waits while the pipe is full, so output
// larger than the pipe has to be written from a thread while a reader empties it.
void write_all(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Ends at the first result that is not a line, so a test that cares why reading ended asks
// next_line() once more.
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
    // The thread takes over the descriptor through release() and must close it itself: the reader
    // sees the end of file only when no write end is left open.
    std::thread writer([fd = pipe.write_end.release(), &long_line] {
        write_all(fd, "crlf line\r\nbad \xff\xfe \xc3(\n\n");
        write_all(fd, long_line + "\ncaf\xc3\xa9 \xe2\x98\x83\nsplit ");
        // The pause makes it likely that the reader gets "split " in a read of its own and has to
        // join it with the rest from the next write.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_all(fd, "across writes\nlone cr\rstays\nlast line without feed\r");
        ::close(fd);
    });
    LogLineReader reader(std::move(pipe.read_end), new_reader_stop());
    // Each byte that cannot be decoded becomes one U+FFFD: \xff\xfe gives two, and \xc3 before "("
    // gives one while the "(" stays. A carriage return is dropped only directly before a line
    // feed, so the one inside a line and the one at the very end of the output both remain.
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
    // The held back "unfinished" must survive the refused buffered call and be joined with these
    // bytes into one line.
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
    SidecarLog sidecar_log(log);
    copy_lines_to_log(reader, sidecar_log);
    writer.join();
    EXPECT_EQ(testing::read_file(log), expected);
}

TEST(LogLineReaderTest, StopEndsABlockedReadButKeepsWhatThePipeHolds) {
    auto pipe = platform::create_output_pipe().value();
    auto stop = new_reader_stop();
    write_all(pipe.write_end.fd(), "unfinished");
    LogLineReader reader(std::move(pipe.read_end), stop);
    std::thread stopper([stop] {
        // Gives the reader time to take in "unfinished" and block in its next read, which is the
        // state the stop has to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop->request();
    });
    // The writer end is still open, as when a descendant of the sidecar holds it.
    EXPECT_EQ(read_all_lines(reader), std::vector<std::string>{"unfinished"});
    stopper.join();
    // The end is final: bytes that arrive later in the still open pipe must not bring the reader
    // back to life.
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
    // These lines come to about 12 KB, which fits in a Linux pipe of the default 64 KiB, so the
    // test can write them all with no reader running yet.
    for (int line = 0; line < 500; ++line) {
        const std::string text = "shutting down, step " + std::to_string(line) + "\n";
        write_all(pipe.write_end.fd(), text);
        expected += text;
    }
    write_all(pipe.write_end.fd(), "last words without a line feed");
    expected += "last words without a line feed\n";
    // Assigning an empty OpenFile closes the write end. The stop is requested before the reader
    // even exists, so the reader starts out stopped and must still hand on what the pipe holds.
    pipe.write_end = platform::OpenFile();
    stop->request();
    LogLineReader reader(std::move(pipe.read_end), stop);
    SidecarLog sidecar_log(log);
    copy_lines_to_log(reader, sidecar_log);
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
    // The write end stays open and the writer keeps filling the pipe, so no end of file can finish
    // this loop; only the drain limit can.
    stop->request();
    LogLineReader reader(std::move(pipe.read_end), stop);
    std::size_t bytes = 0;
    // The 1 puts back the line feed that the reader removed, so a line of 99 characters counts as
    // the 100 bytes written.
    for (const auto& line : read_all_lines(reader)) bytes += line.size() + 1;
    writing = false;
    writer.join();
    // The limit may be overshot by up to one read buffer.
    EXPECT_LE(bytes, kLogDrainLimitBytes + kLogReadBufferBytes);
}

// What a reader hands on from `output`, written by a thread of its own, with
// the most it held back of an unfinished line at any time.
struct ReadOutput {
    std::vector<NextLine> lines;
    std::size_t most_pending = 0;
};

ReadOutput read_output(const std::string& output) {
    auto pipe = platform::create_output_pipe().value();
    std::thread writer([fd = pipe.write_end.release(), &output] {
        write_all(fd, output);
        ::close(fd);
    });
    LogLineReader reader(std::move(pipe.read_end), new_reader_stop());
    ReadOutput read;
    for (NextLine next = reader.next_line(); next.kind == NextLine::Kind::Line; next = reader.next_line()) {
        // Sampled after each line handed out, so it shows what the reader still holds at that
        // moment, not what it held in the middle of a read.
        read.most_pending = std::max(read.most_pending, reader.pending_bytes());
        read.lines.push_back(std::move(next));
    }
    writer.join();
    return read;
}

// 8 MiB of progress text that only ever returns the carriage, as a download
// or build tool prints it: handed on in pieces, never held whole.
TEST(LogLineReaderTest, OutputWithoutLineFeedsComesInPiecesOfAtMostTheLimit) {
    std::string output;
    for (int step = 0; output.size() < 8 * 1'048'576; ++step) {
        // The block character takes three bytes and the step number varies in width, so the limit
        // can fall inside a character as well as between two.
        output += "downloading " + std::to_string(step % 100) + "% \xe2\x96\x88\r";
    }
    const ReadOutput read = read_output(output);
    std::string joined;
    for (const NextLine& piece : read.lines) {
        ASSERT_LE(piece.text.size(), kLogLineLimitBytes);
        // Without a line feed no piece is a whole line, so even the last one, ended by the end of
        // the output, counts as cut.
        ASSERT_TRUE(piece.cut);
        joined += piece.text;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 8 MiB, as
    // EXPECT_EQ would.
    EXPECT_TRUE(joined == output) << "every byte once, in order, no character split";
    EXPECT_GE(read.lines.size(), output.size() / kLogLineLimitBytes);
    EXPECT_LE(read.most_pending, kLogLineLimitBytes + 2);
}

TEST(LogLineReaderTest, LinesAroundTheLimit) {
    const std::size_t limit = kLogLineLimitBytes;
    const std::string e_acute = "\xc3\xa9";
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::pair<std::string, bool>> lines;  // text, cut
    };
    // The limit counts the text without its line ending, so limit bytes plus CR LF are still one
    // whole line. Once a line is split, all its pieces are marked cut, the last included: limit +
    // 1 bytes give a full piece and "a", both cut. A two-byte character starting at byte limit - 1
    // would end one byte past the limit, so the first piece stops before it. A carriage return not
    // followed by a line feed is text and opens the next piece.
    const std::vector<Case> cases = {
        {"exactly the limit",
         std::string(limit, 'a') + "\nnext\n",
         {{std::string(limit, 'a'), false}, {"next", false}}},
        {"exactly the limit, CR LF",
         std::string(limit, 'a') + "\r\nnext\n",
         {{std::string(limit, 'a'), false}, {"next", false}}},
        {"one byte more",
         std::string(limit + 1, 'a') + "\nnext\n",
         {{std::string(limit, 'a'), true}, {"a", true}, {"next", false}}},
        {"the limit and a lone carriage return",
         std::string(limit, 'a') + "\rb\n",
         {{std::string(limit, 'a'), true}, {"\rb", true}}},
        {"a character across the limit",
         std::string(limit - 1, 'a') + e_acute + "\n",
         {{std::string(limit - 1, 'a'), true}, {e_acute, true}}},
        {"the limit and a carriage return at the end",
         std::string(limit, 'a') + "\r",
         {{std::string(limit, 'a'), true}, {"\r", true}}},
        {"three pieces",
         std::string(2 * limit + 5, 'a') + "\n",
         {{std::string(limit, 'a'), true}, {std::string(limit, 'a'), true}, {"aaaaa", true}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, bool>> lines;
        // Looping over a data member keeps the whole temporary ReadOutput alive until the loop
        // ends; a reference returned by a member function would not do that.
        for (const NextLine& line : read_output(c.output).lines) lines.emplace_back(line.text, line.cut);
        EXPECT_TRUE(lines == c.lines) << c.name;
    }
}

// The log gets every piece as a line record of its own.
TEST(CopyLinesToLogTest, ALongLineLandsInPiecesOneRecordEach) {
    TempDir dir;
    const auto log = dir / "sidecar.log";
    auto pipe = platform::create_output_pipe().value();
    // Two line feeds go in and four come out, because each of the three pieces ends in one of its
    // own; nothing in the log marks them as parts of one line.
    const std::string output = std::string(3 * kLogLineLimitBytes, 'p') + "\nshort\n";
    std::thread writer([fd = pipe.write_end.release(), &output] {
        write_all(fd, output);
        ::close(fd);
    });
    LogLineReader reader(std::move(pipe.read_end), new_reader_stop());
    SidecarLog sidecar_log(log);
    copy_lines_to_log(reader, sidecar_log);
    writer.join();
    const std::string piece(kLogLineLimitBytes, 'p');
    EXPECT_EQ(testing::read_file(log), piece + "\n" + piece + "\n" + piece + "\nshort\n");
}

// A cut piece is never a ready line, neither the first (which may begin like
// one) nor a later one (which begins inside a line); the next whole line is.
TEST(ReadyScanTest, APieceOfACutLineIsNeverAReadyLine) {
    TempDir dir;
    const std::string ready = std::string(READY_PREFIX);
    // The first line passes the limit and splits into a piece that begins like a ready line for
    // 517 and a short rest. The second splits right after the z's, so its later piece reads
    // exactly like a ready line for 601. Only 602 stands on a whole line, and the distinct numbers
    // tell which piece was wrongly taken if this fails.
    const std::string output = ready + "517 (" + std::string(kLogLineLimitBytes, 'x') + ")\n" +
                               std::string(kLogLineLimitBytes, 'z') + ready + "601\n" + ready + "602\n";
    auto pipe = platform::create_output_pipe().value();
    std::thread writer([fd = pipe.write_end.release(), &output] {
        write_all(fd, output);
        ::close(fd);
    });
    LogLineReader reader(std::move(pipe.read_end), new_reader_stop());
    SidecarLog log(dir / "sidecar.log");
    auto channel = make_ready_channel();
    scan_for_ready_line(reader, log, channel.sender);
    // The scan ran on this thread and has returned, so its result must already be there and no
    // waiting is needed.
    EXPECT_EQ(channel.receiver.wait(std::chrono::milliseconds(0)), ReadyResult(602));
    writer.join();
    const std::string logged = testing::read_file(dir / "sidecar.log");
    // Two pieces for each of the two long lines and one whole line make five records: pieces that
    // are passed over as ready lines are still logged.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 5);
    EXPECT_TRUE(
        logged.ends_with(std::string(kLogLineLimitBytes, 'z') + "\n" + ready + "601\n" + ready + "602\n"));
}

// The numbers of the lines "{stream} {n}" in `text`, by stream, in order.
std::map<std::string, std::vector<int>> numbered_lines(const std::string& text) {
    std::map<std::string, std::vector<int>> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string stream;
        // A line that lost its number keeps -1, which matches no expected line, so damage shows up
        // in the comparison instead of being skipped. The dots after the number are ignored: "out
        // 7 ......" adds 7 under "out".
        int number = -1;
        fields >> stream >> number;
        found[stream].push_back(number);
    }
    return found;
}

// Written past its limit again and again, the log is rotated while written:
// each generation moved aside holds exactly the lines since the one before.
TEST(SidecarLogTest, RotatesWhileWrittenKeepingOneGenerationAndEveryLineOnce) {
    TempDir dir;
    const auto log = dir / "sidecar.log";
    const auto previous = dir / std::string(paths::kSidecarLogPrevious);
    constexpr std::uint64_t kLimit = 1'000;
    SidecarLog sidecar_log(log, kLimit);
    std::string written;
    std::string seen_in_generations;  // every generation as it was moved aside
    std::string last_previous;
    std::size_t largest_batch = 0;
    int rotations = 0;
    for (int line = 0; line < 400;) {
        std::string batch;
        // The bound is read again after each step, while line moves on too: 0 <= 0, 1 <= 1, 2 <=
        // 2, 3 <= 3, then 4 <= 0 fails. Each batch therefore holds four lines, and the dots vary
        // its size.
        for (int in_batch = 0; in_batch <= line % 4; ++in_batch, ++line) {
            batch += "out " + std::to_string(line) + " " +
                     std::string(static_cast<std::size_t>(line % 30), '.') + "\n";
        }
        largest_batch = std::max(largest_batch, batch.size());
        sidecar_log.append(batch);
        written += batch;
        // Line numbers never repeat, so no two generations are equal and changed content means
        // that another rotation took place.
        if (const std::string now = testing::read_file(previous); now != last_previous) {
            ++rotations;
            seen_in_generations += now;
            last_previous = now;
            // The log is moved aside by the batch that brings it to the limit, so it was below the
            // limit before that batch. With 999 bytes there, a batch of 100 makes 1,099, less than
            // 1,000 + 100.
            EXPECT_GE(now.size(), kLimit);
            EXPECT_LT(now.size(), kLimit + largest_batch);
            EXPECT_FALSE(std::filesystem::exists(log)) << "made again by the next batch";
        }
        if (std::filesystem::exists(log)) {
            EXPECT_LT(std::filesystem::file_size(log), kLimit);
        }
    }
    // The 400 lines come to 9,190 bytes and a generation stays below 1,152, so more than five
    // rotations are certain.
    EXPECT_GE(rotations, 5);
    EXPECT_EQ(seen_in_generations + testing::read_file(log), written);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 2u) << "the log and one previous generation";
}

// Both readers write to one log that is rotated under them: around each
// rotation every line lands once, whole, and in its stream's order.
// Copies what two writers write, each through a reader of its own, into one log
// at `path` rotated past `limit`.
void copy_two_streams(const std::filesystem::path& path, std::uint64_t limit, int lines) {
    SidecarLog sidecar_log(path, limit);
    std::vector<std::thread> threads;
    for (const std::string stream : {"out", "err"}) {
        auto pipe = platform::create_output_pipe().value();
        // The stream name is captured by value because the loop variable is gone before the thread
        // is done with it.
        threads.emplace_back([fd = pipe.write_end.release(), stream, lines] {
            for (int line = 0; line < lines; ++line)
                write_all(fd, stream + " " + std::to_string(line) + " ......\n");
            ::close(fd);
        });
        // The reader moves into the thread's function, which has to be mutable because copying
        // lines changes the reader. The log is shared by reference, so the threads must be joined
        // before it goes out of scope.
        threads.emplace_back([reader = LogLineReader(std::move(pipe.read_end), new_reader_stop()),
                              &sidecar_log]() mutable { copy_lines_to_log(reader, sidecar_log); });
    }
    for (auto& thread : threads) thread.join();
}

// Two readers write into one log while it is rotated under them: across the
// generation moved aside and the new log, each stream's lines are all there,
// once each and in order. The limit is two thirds of what is written, so the log
// is rotated exactly once and no generation is dropped, however the two writers
// happen to interleave.
TEST(SidecarLogTest, TwoReadersAcrossARotationLoseAndRepeatNothing) {
    TempDir dir;
    constexpr int kLines = 20'000;
    constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 40;
    // With a limit of 2^40 bytes this run never rotates; it only measures how much both streams
    // write.
    copy_two_streams(dir / "unrotated.log", kNoLimit, kLines);
    const std::uint64_t written = std::filesystem::file_size(dir / "unrotated.log");

    const auto log = dir / "sidecar.log";
    // The streams write 657,780 bytes together, so the limit is 438,520. After the rotation at
    // most 219,260 bytes are left, too few for a second one.
    const std::uint64_t limit = written * 2 / 3;
    copy_two_streams(log, limit, kLines);
    const std::string previous = testing::read_file(dir / std::string(paths::kSidecarLogPrevious));
    EXPECT_GE(previous.size(), limit);
    EXPECT_LT(std::filesystem::file_size(log), limit);
    auto found = numbered_lines(previous + testing::read_file(log));
    std::vector<int> every_line(kLines);
    for (int line = 0; line < kLines; ++line) every_line[static_cast<std::size_t>(line)] = line;
    for (const std::string stream : {"out", "err"}) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(found[stream], every_line);
    }
}

// A link in the place of the log (put there by mistake or on purpose) is never
// written through, made, moved or deleted: its lines are dropped, said once.
TEST(SidecarLogTest, ALinkInThePlaceOfTheLogIsLeftAsItIs) {
    struct Case {
        const char* name;
        bool target_exists;
    };
    for (const Case& c : {Case{"a link to a file", true}, Case{"a link to nothing", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir elsewhere;
        const auto log = dir / "sidecar.log";
        const auto target = elsewhere / "notes";
        if (c.target_exists) testing::write_file(target, "mine\n");
        std::filesystem::create_symlink(target, log);
        ::testing::internal::CaptureStderr();
        {
            // The limit of 10 is below the length of either line, so a log that had been written
            // would also have been rotated. The block ends the log's life before the captured text
            // is read.
            SidecarLog sidecar_log(log, 10);
            sidecar_log.append_line("sidecar output");
            sidecar_log.append_line("more sidecar output");
        }
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, "desktop: failed to write the sidecar log " + log.string() +
                            ": Too many levels of symbolic links (os error 40)\n");
        // The target "mine\n" has 5 bytes, so a size check that followed the link would find the
        // threshold of 1 reached and move the link. Leaving a link alone counts as success, not as
        // an error.
        ASSERT_TRUE(rotate_sidecar_log(log, 1).has_value());
        EXPECT_TRUE(std::filesystem::is_symlink(log));
        EXPECT_FALSE(std::filesystem::exists(dir / std::string(paths::kSidecarLogPrevious)));
        EXPECT_EQ(std::filesystem::exists(target), c.target_exists);
        if (c.target_exists) {
            EXPECT_EQ(testing::read_file(target), "mine\n");
        }
    }
}

TEST(AppendLogLineTest, AppendsLinesAndRecreatesADeletedLog) {
    TempDir dir;
    const auto log = dir / "sidecar.log";
    append_log_line(log, "one");
    // An empty line is still a record, a line feed alone.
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
    // Under this mask a file requested with 0666 would come out as 0644, so 0600 shows that the
    // log itself asks for owner access only. The mask belongs to the whole process and is put back
    // for later tests.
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
    // The threshold itself already rotates, one byte less does not, and a missing log is a success
    // that leaves the previous generation in place.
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
            // Growing the file with resize_file reaches the threshold without writing that many
            // bytes.
            std::filesystem::resize_file(log, *c.log_size);
        }
        if (c.has_previous) testing::write_file(previous, "old generation");
        ASSERT_TRUE(rotate_sidecar_log(log).has_value());
        if (c.rotated) {
            EXPECT_FALSE(std::filesystem::exists(log));
            // The size tells the moved log from the 14 bytes of "old generation", so it also shows
            // that the earlier one was replaced.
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
    // This is EISDIR, which rename gives when a file is to replace a folder. The log has to stay
    // at its path after the failure, so what it holds is not lost.
    EXPECT_EQ(rotated.error().text(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace zeld::sidecar
