#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/keeper_channel.h"

namespace zeld::platform::keeper {

namespace {

constexpr std::size_t kMaxFds = 4;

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
        if (size - at < length) return std::nullopt;
        fields.emplace_back(data + at, length);
        at += length;
    }
    return fields;
}

}  // namespace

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
        header.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(bytes);
        int* fds = reinterpret_cast<int*>(CMSG_DATA(entry));
        for (std::size_t i = 0; i < message.fds.size(); ++i) fds[i] = message.fds[i].fd();
    }
    while (true) {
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
    while ((received = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC)) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    Message message;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry; entry = CMSG_NXTHDR(&header, entry)) {
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* fds = reinterpret_cast<const int*>(CMSG_DATA(entry));
        for (std::size_t i = 0; i < count; ++i) message.fds.emplace_back(fds[i]);
    }
    if (received == 0) return std::nullopt;
    if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return std::unexpected(EMSGSIZE);
    auto fields = split_fields(packet.data() + 1, static_cast<std::size_t>(received) - 1);
    if (!fields) return std::unexpected(EPROTO);
    message.type = static_cast<MessageType>(packet[0]);
    message.fields = std::move(*fields);
    return message;
}

}  // namespace zeld::platform::keeper
