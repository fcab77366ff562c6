// Whether a loopback port is free for a server, judged as Node.js's listen would
// judge it: a port another socket listens on is taken; one that only an ended
// connection's TIME_WAIT still holds is free.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "platform/socket.h"

namespace zeld::platform {
namespace {

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Listens on a port the system picks, with SO_REUSEADDR as servers do; returns it.
std::uint16_t listen_anywhere(const Socket& server) {
    const int on = 1;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::setsockopt(server.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(server.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server.fd(), 4) != 0 ||
        ::getsockname(server.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

TEST(LoopbackPort, APortAnotherSocketListensOnIsTaken) {
    Socket server;
    const std::uint16_t port = listen_anywhere(server);
    ASSERT_NE(port, 0);
    EXPECT_FALSE(loopback_port_is_free(port));
    server.close();
    EXPECT_TRUE(loopback_port_is_free(port)) << "free again once the listener is gone";
    EXPECT_TRUE(loopback_port_is_free(port)) << "the check itself leaves the port free";
}

// The server closes an accepted connection first, as an HTTP server answering
// "Connection: close" does: the server's end of it waits in TIME_WAIT on the
// server's port after the server itself has ended.
TEST(LoopbackPort, APortOnlyTimeWaitHoldsIsFree) {
    Socket server;
    const std::uint16_t port = listen_anywhere(server);
    ASSERT_NE(port, 0);
    Socket client;
    const sockaddr_in address = loopback(port);
    ASSERT_EQ(::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    Socket accepted(::accept(server.fd(), nullptr, nullptr));
    ASSERT_GE(accepted.fd(), 0);
    accepted.close();
    char byte = 0;
    ASSERT_EQ(::recv(client.fd(), &byte, 1, 0), 0) << "the client sees the server's close";
    client.close();
    server.close();

    Socket plain;  // without SO_REUSEADDR, as a naive check would try it
    const sockaddr_in same = loopback(port);
    ASSERT_NE(::bind(plain.fd(), reinterpret_cast<const sockaddr*>(&same), sizeof same), 0)
        << "the port is held by TIME_WAIT";
    EXPECT_TRUE(loopback_port_is_free(port));
}

}  // namespace
}  // namespace zeld::platform
