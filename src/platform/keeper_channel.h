#pragma once

// The message channel between the shell and its containment keeper (a Unix
// sequenced-packet socket). One message per packet: a type byte, then fields,
// each a 32-bit length and its bytes; descriptors travel beside the packet.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_file.h"

namespace zeld::platform::keeper {

// The keeper finds its end of the channel on this descriptor.
inline constexpr int kChannelFd = 3;
// Where the shell keeps the job in a kernel control group, the keeper finds the
// folder of the job's leaf on this descriptor (closed otherwise): it joins the
// leaf itself, and the processes it starts join the leaf's member group.
inline constexpr int kGroupFd = 4;
inline constexpr std::size_t kMaxMessageBytes = 256 * 1024;

enum class MessageType : std::uint8_t {
    Spawn =
        'S',  // shell -> keeper: program, folder, argument count, arguments, environment; fds: stdout, stderr
    Terminate = 'T',    // shell -> keeper: kill everything below the keeper
    Started = 'P',      // keeper -> shell: process id; fd: the process's pidfd when one could be opened
    SpawnFailed = 'E',  // keeper -> shell: errno of the failed start
    Terminated = 'K',   // keeper -> shell: the terminate request is done
    Ready = 'R',        // keeper -> shell, first: kInGroup when the keeper and its guard joined the leaf
};

// The Ready message's field when the keeper and its guard run in the job's leaf.
inline constexpr std::string_view kInGroup = "in-group";

struct Message {
    MessageType type{};
    std::vector<std::string> fields;
    std::vector<OpenFile> fds;
};

// What a Spawn message asks the keeper to start. Its descriptors, the
// process's standard output and error, travel beside it.
struct SpawnRequest {
    std::string program;                   // the file the keeper executes
    std::string folder;                    // the working folder
    std::vector<std::string> arguments;    // argv, the program's name first
    std::vector<std::string> environment;  // the complete environment, each "NAME=value"
};

// The Spawn message of `request`, without its descriptors.
Message spawn_message(const SpawnRequest& request);

// The request a Spawn message carries; nothing when its fields are not those of
// one (too few, an argument count that is no number or more than there are).
std::optional<SpawnRequest> read_spawn_message(const Message& message);

// Both return an errno value on failure; receive gives nothing at the end of the channel.
std::expected<void, int> send_message(int socket, const Message& message);
std::expected<std::optional<Message>, int> receive_message(int socket);

}  // namespace zeld::platform::keeper
