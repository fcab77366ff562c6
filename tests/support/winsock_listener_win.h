#pragma once

// A TCP socket of the test program bound to an IPv4 or IPv6 address given as
// text, on a port the system picks (or the one asked for), listening when asked.

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstdint>
#include <string>

#include "platform/listener_owner.h"

namespace zeld::testing {

class WinsockListener {
public:
    explicit WinsockListener(const std::string& address, bool listening = true, std::uint16_t port = 0) {
        WSADATA data{};
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        if (!started_) return;
        sockaddr_storage storage{};
        int size = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = ::htons(port);
            size = sizeof *v4;
        } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = ::htons(port);
            size = sizeof *v6;
        } else {
            return;
        }
        socket_ = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (socket_ == INVALID_SOCKET) return;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
            (listening && ::listen(socket_, 4) != 0) ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
            ::closesocket(socket_);
            socket_ = INVALID_SOCKET;
            return;
        }
        port_ = ::ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    }
    ~WinsockListener() {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        if (started_) ::WSACleanup();
    }
    WinsockListener(const WinsockListener&) = delete;
    WinsockListener& operator=(const WinsockListener&) = delete;

    bool ok() const { return socket_ != INVALID_SOCKET; }
    std::uint16_t port() const { return port_; }

private:
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

// The verdict on a listener of the test program itself, where the system names
// its owner; Wine names none (ListenerOwner::Unnamed in place of either).
inline platform::ListenerOwner where_owners_are_named(platform::ListenerOwner verdict) {
    const WinsockListener probe("127.0.0.1");
    const auto probed = platform::loopback_listener_owner(probe.port(), {});
    const bool named = probed && *probed == platform::ListenerOwner::Other;
    return named || verdict == platform::ListenerOwner::Nobody ? verdict : platform::ListenerOwner::Unnamed;
}

}  // namespace zeld::testing
