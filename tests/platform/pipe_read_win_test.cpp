// Reading a child's output pipe on Windows, and cancelling a blocked read.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <future>

#include "platform/pipe_read.h"
#include "platform/process.h"
#include "platform/process_launch.h"
#include "platform/regular_file.h"

namespace zeld::platform {
namespace {

using namespace std::chrono_literals;

// A read returns what the pipe holds rather than waiting to fill the buffer: 5 bytes into room for
// 16. End of stream is a success with a count of 0, not an error.
TEST(PipeRead, ReadsDataThenEndOfStream) {
    auto pipe = create_output_pipe();
    ASSERT_TRUE(pipe.has_value()) << pipe.error().text();
    auto cancel = CancelEvent::create();
    ASSERT_TRUE(cancel.has_value());
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(reinterpret_cast<HANDLE>(pipe->write_end.fd()), "hello", 5, &written, nullptr));
    // The write end has to go before the second read: with a writer still open, an empty pipe
    // would block that read instead of ending it.
    pipe->write_end = OpenFile();
    std::array<std::byte, 16> buffer{};
    const auto got = read_pipe(pipe->read_end.fd(), *cancel, buffer);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 5u);
    const auto end = read_pipe(pipe->read_end.fd(), *cancel, buffer);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, 0u);
}

TEST(PipeRead, RaisingTheCancelEventAbortsABlockedRead) {
    auto pipe = create_output_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto cancel = CancelEvent::create();
    ASSERT_TRUE(cancel.has_value());
    // The thread borrows the pipe and the event by reference. Both are declared before the future,
    // whose destructor waits for the thread, so they outlive the read.
    auto outcome = std::async(std::launch::async, [&] {
        std::array<std::byte, 16> buffer{};
        return read_pipe(pipe->read_end.fd(), *cancel, buffer);
    });
    EXPECT_EQ(outcome.wait_for(300ms), std::future_status::timeout);  // blocked: the writer is still open
    // Nothing is written and the write end stays open, so the event alone can end this read.
    cancel->raise();
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    const auto result = outcome.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ReadFailure::Kind::Aborted);
    // The aborted read leaves the event raised.
    EXPECT_TRUE(cancel->is_raised());
}

TEST(PipeRead, ReadingWhatThePipeHoldsNeverWaits) {
    auto pipe = create_output_pipe();
    ASSERT_TRUE(pipe.has_value());
    std::array<std::byte, 16> buffer{};
    const auto empty = read_pipe_now(pipe->read_end.fd(), buffer);  // the writer is still open
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, ReadFailure::Kind::WouldBlock);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(reinterpret_cast<HANDLE>(pipe->write_end.fd()), "last", 4, &written, nullptr));
    // Bytes written before the close are still delivered: 4 first, then 0 for the end, where the
    // empty pipe with an open writer gave WouldBlock.
    pipe->write_end = OpenFile();
    const auto held = read_pipe_now(pipe->read_end.fd(), buffer);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, 4u);
    const auto end = read_pipe_now(pipe->read_end.fd(), buffer);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, 0u);
}

}  // namespace
}  // namespace zeld::platform
