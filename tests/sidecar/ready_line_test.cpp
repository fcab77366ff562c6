// The sidecar's ready line and the channel its reader posts the outcome on.

#include "sidecar/ready_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zeld::sidecar {
namespace {

// Table rows go through parse_ready_line one at a time, and a row without a port expects nullopt.
// The channel test builds a fresh sender and receiver in each block, so no outcome carries over.
// Its waits end with a posted result, with the sender's destruction or at the time limit.
TEST(ReadyLineTest, ParsesOnlyLoopbackLinesWithAPort) {
    struct Case {
        std::string line;
        std::optional<std::uint16_t> port;
    };
    const std::string p(READY_PREFIX);
    // After the port only the end, white space or "(" may follow. Digits read as decimal, so 00080
    // gives 80; 65536 is one past the 16-bit maximum, and the twenty nines exceed even 64 bits.
    const std::vector<Case> cases = {
        {p + "517", 517},
        {"  " + p + "517  ", 517},
        {p + "517\r", 517},
        {"\t" + p + "517\u00a0", 517},  // Unicode white space around the line
        {p + "517 (pid 42)", 517},
        {p + "517(ipv4)", 517},
        {p + "517\u2003rest", 517},  // an em space after the port
        {p + "65535", 65535},
        {p + "00080", 80},
        {p + "517/", std::nullopt},
        {p + "517:", std::nullopt},
        {p + "517x", std::nullopt},
        {p + "0", std::nullopt},
        {p + "65536", std::nullopt},
        {p + "99999999999999999999", std::nullopt},
        {p, std::nullopt},
        {p + " 517", std::nullopt},
        {"zel web: http://localhost:517", std::nullopt},
        {"zel web: http://0.0.0.0:517", std::nullopt},
        {"info: " + p + "517", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_ready_line(c.line), c.port);
    }
}

TEST(ReadyChannelTest, DeliversOneResultOrTellsWhyNot) {
    {
        auto channel = make_ready_channel();
        channel.sender.post(std::uint16_t{4242});
        channel.sender.post(std::unexpected(ReadyLineError::ReadFailed));  // a second post is ignored
        // Both posts precede this wait, so the channel must hold the first result until it is
        // read.
        EXPECT_EQ(channel.receiver.wait(std::chrono::milliseconds(10)), ReadyResult(4242));
    }
    {
        auto channel = make_ready_channel();
        { ReadySender gone = std::move(channel.sender); }
        // The sender died in the inner scope, so closure ends this wait, not the limit.
        EXPECT_EQ(channel.receiver.wait(std::chrono::seconds(5)),
                  ReadyResult(std::unexpected(ReadyLineError::ClosedBeforeReady)));
    }
    {
        auto channel = make_ready_channel();
        // The sender still lives in channel, so only the deadline can end this wait.
        EXPECT_EQ(channel.receiver.wait(std::chrono::milliseconds(30)),
                  ReadyResult(std::unexpected(ReadyLineError::TimedOut)));
    }
    {
        auto channel = make_ready_channel();
        std::thread sender([s = std::move(channel.sender)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            s.post(std::unexpected(ReadyLineError::ReadFailed));
        });
        EXPECT_EQ(wait_for_ready(channel.receiver), ReadyResult(std::unexpected(ReadyLineError::ReadFailed)));
        // Destroying a joinable thread calls std::terminate; the EXPECT above lets a mismatch
        // still reach this join.
        sender.join();
    }
}

}  // namespace
}  // namespace zeld::sidecar
