/*
 * Turns keeper messages into single packets and back, and moves them with their descriptors over a
 * socket. A Spawn request is first flattened into a message's field list, which send_message
 * encodes behind a type byte; receive_message decodes the packet, and read_spawn_message then
 * rebuilds the request. Both directions share the same limits on packet size and descriptor count,
 * so the two ends must agree on them.
 */
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>

#include "platform/keeper_channel.h"

namespace zeld::platform::keeper {

namespace {

// Sizes the control buffer on both sides: a sender refuses more descriptors than this.
constexpr std::size_t kMaxFds = 4;

// The length goes out in this machine's byte order, as both ends run on one machine. "abc" takes 7
// bytes: 4 for the length, 3 for the text.
void append_field(std::string& packet, const std::string& field) {
    const auto length = static_cast<std::uint32_t>(field.size());
    packet.append(reinterpret_cast<const char*>(&length), sizeof length);
    packet.append(field);
}

std::optional<std::vector<std::string>> split_fields(const char* data, std::size_t size) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < size) {
        std::uint32_t length = 0;
        if (size - at < sizeof length) return std::nullopt;
        std::memcpy(&length, data + at, sizeof length);
        at += sizeof length;
        // Compared with what is left rather than by adding to `at`, so a huge length cannot wrap
        // around.
        if (size - at < length) return std::nullopt;
        fields.emplace_back(data + at, length);
        at += length;
    }
    return fields;
}

// The Spawn message's fields: program, folder, argument count, the arguments,
// then the environment.
constexpr std::size_t kSpawnArgumentsAt = 3;

// The whole field must be digits: "2" gives 2, while "", "-1" and "2x" give nothing.
std::optional<std::size_t> argument_count(const std::string& field) {
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), count);
    if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return count;
}

}  // namespace

Message spawn_message(const SpawnRequest& request) {
    Message message{
        MessageType::Spawn, {request.program, request.folder, std::to_string(request.arguments.size())}, {}};
    std::ranges::copy(request.arguments, std::back_inserter(message.fields));
    std::ranges::copy(request.environment, std::back_inserter(message.fields));
    return message;
}

std::optional<SpawnRequest> read_spawn_message(const Message& message) {
    const auto& fields = message.fields;
    if (message.type != MessageType::Spawn || fields.size() < kSpawnArgumentsAt) return std::nullopt;
    const auto count = argument_count(fields[2]);
    // The size check above keeps this subtraction from wrapping. With arguments sh, -c and
    // environment A=1 there are 6 fields and a count of 2, within the 3 left: arguments are fields
    // 3 and 4, the environment is field 5.
    if (!count || *count > fields.size() - kSpawnArgumentsAt) return std::nullopt;
    const auto arguments = fields.begin() + kSpawnArgumentsAt;
    const auto environment = arguments + static_cast<std::ptrdiff_t>(*count);
    return SpawnRequest{fields[0], fields[1], {arguments, environment}, {environment, fields.end()}};
}

std::expected<void, int> send_message(int socket, const Message& message) {
    std::string packet(1, static_cast<char>(message.type));
    for (const auto& field : message.fields) append_field(packet, field);
    if (packet.size() > kMaxMessageBytes || message.fds.size() > kMaxFds) return std::unexpected(EMSGSIZE);

    iovec vector{packet.data(), packet.size()};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    if (!message.fds.empty()) {
        const std::size_t bytes = sizeof(int) * message.fds.size();
        header.msg_control = control;
        // The space includes the padding after the entry, while cmsg_len below leaves it out.
        header.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(bytes);
        int* fds = reinterpret_cast<int*>(CMSG_DATA(entry));
        for (std::size_t i = 0; i < message.fds.size(); ++i) fds[i] = message.fds[i].fd();
    }
    while (true) {
        // A closed peer gives EPIPE here instead of a SIGPIPE that would end the process. A packet
        // goes out whole, so no partial send needs continuing.
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
        if (sent >= 0) return {};
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::optional<Message>, int> receive_message(int socket) {
    std::vector<char> packet(kMaxMessageBytes);
    iovec vector{packet.data(), packet.size()};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received = 0;
    // Close-on-exec is set as the descriptors arrive, leaving no moment in which a process started
    // by another thread could inherit them.
    while ((received = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC)) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    Message message;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry; entry = CMSG_NXTHDR(&header, entry)) {
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* fds = reinterpret_cast<const int*>(CMSG_DATA(entry));
        // Each descriptor gets its owner before the checks below, so that an early return closes
        // it.
        for (std::size_t i = 0; i < count; ++i) message.fds.emplace_back(fds[i]);
    }
    // A message has at least its type byte, so zero bytes mean the end of the channel.
    if (received == 0) return std::nullopt;
    if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return std::unexpected(EMSGSIZE);
    auto fields = split_fields(packet.data() + 1, static_cast<std::size_t>(received) - 1);
    if (!fields) return std::unexpected(EPROTO);
    message.type = static_cast<MessageType>(packet[0]);
    message.fields = std::move(*fields);
    return message;
}

}  // namespace zeld::platform::keeper
