// The keeper's start message: what the shell writes the keeper reads back, over
// the channel itself, and a message whose fields are not those of one is refused.

#include "platform/keeper_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zeld::platform::keeper {
namespace {

// Checks the spawn message as a round trip: spawn_message turns a SpawnRequest into a Message,
// read_spawn_message turns it back, and expect_same compares the two. The trip is made in memory
// and then over a socket pair with descriptors attached; a last test feeds in malformed field
// lists. The sample request holds what a careless encoding would lose: an empty argument, spaces,
// and a variable with an empty value.
SpawnRequest sample_request() {
    return {"/usr/bin/node",
            "/work space",
            {"node", "entry.js", "", "--host", "a b"},
            {"HOME=/home/u", "EMPTY="}};
}

void expect_same(const SpawnRequest& read, const SpawnRequest& written) {
    EXPECT_EQ(read.program, written.program);
    EXPECT_EQ(read.folder, written.folder);
    EXPECT_EQ(read.arguments, written.arguments);
    EXPECT_EQ(read.environment, written.environment);
}

TEST(KeeperChannel, SpawnMessageReadsBackAsWritten) {
    const SpawnRequest written = sample_request();
    const auto read = read_spawn_message(spawn_message(written));
    ASSERT_TRUE(read);
    expect_same(*read, written);
}

TEST(KeeperChannel, SpawnMessageWithoutArgumentsOrEnvironmentReadsBack) {
    // Even with both lists empty the message needs its argument count: one that stops after the
    // folder is refused in the last test.
    const SpawnRequest written{"/bin/true", "/", {}, {}};
    const auto read = read_spawn_message(spawn_message(written));
    ASSERT_TRUE(read);
    expect_same(*read, written);
}

TEST(KeeperChannel, SpawnMessageCrossesTheChannelWithItsDescriptors) {
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive matches one send.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const OpenFile shell(ends[0]);
    const OpenFile keeper(ends[1]);
    const SpawnRequest written = sample_request();
    Message message = spawn_message(written);
    for (int i = 0; i < 2; ++i) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        // The message carries the write end; the read end is closed, as only the passage of
        // descriptors matters here.
        message.fds.emplace_back(pipe_ends[1]);
        ::close(pipe_ends[0]);
    }
    ASSERT_TRUE(send_message(shell.fd(), message));

    const auto received = receive_message(keeper.fd());
    ASSERT_TRUE(received);
    ASSERT_TRUE(*received);
    EXPECT_EQ((*received)->fds.size(), 2u);
    const auto read = read_spawn_message(**received);
    ASSERT_TRUE(read);
    expect_same(*read, written);
}

TEST(KeeperChannel, MalformedSpawnMessagesAreRefused) {
    struct Case {
        const char* what;
        MessageType type;
        std::vector<std::string> fields;
    };
    // The fields start with program, folder and argument count, followed by the arguments. "1x"
    // catches a number parser that stops at the first odd character, and "2" with a single
    // argument one that trusts the count. The last row's fields are well formed, so only its type
    // can cause the refusal.
    const std::vector<Case> cases = {
        {"no fields", MessageType::Spawn, {}},
        {"no argument count", MessageType::Spawn, {"/bin/true", "/"}},
        {"a count that is no number", MessageType::Spawn, {"/bin/true", "/", "one", "true"}},
        {"a count with trailing text", MessageType::Spawn, {"/bin/true", "/", "1x", "true"}},
        {"a negative count", MessageType::Spawn, {"/bin/true", "/", "-1", "true"}},
        {"more arguments counted than sent", MessageType::Spawn, {"/bin/true", "/", "2", "true"}},
        {"another message type", MessageType::Terminate, {"/bin/true", "/", "1", "true"}},
    };
    for (const auto& entry : cases) {
        EXPECT_FALSE(read_spawn_message({entry.type, entry.fields, {}})) << entry.what;
    }
}

}  // namespace
}  // namespace zeld::platform::keeper
