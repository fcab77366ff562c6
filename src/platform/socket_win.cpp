#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/socket.h"

namespace zeld::platform {

namespace {

constexpr std::intptr_t kNoHandle = static_cast<std::intptr_t>(INVALID_SOCKET);

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

SystemError last_socket_error() { return SystemError::from_code(::WSAGetLastError()); }

// Windows Sockets is started once per process, before the first socket, safely
// against concurrent first use; it stays started until the process ends.
std::expected<void, SystemError> start_winsock() {
    static std::once_flag once;
    static int startup_error = 0;
    std::call_once(once, [] {
        WSADATA data{};
        startup_error = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (startup_error != 0) return std::unexpected(SystemError::from_code(startup_error));
    return {};
}

std::expected<void, SystemError> set_timeout(SOCKET socket, int option, std::uint32_t seconds) {
    const DWORD milliseconds = seconds * 1000;
    if (::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                     sizeof milliseconds) != 0) {
        return std::unexpected(last_socket_error());
    }
    return {};
}

}  // namespace

std::expected<LoopbackStream, SystemError> LoopbackStream::connect(std::uint16_t port) {
    if (auto started = start_winsock(); !started) return std::unexpected(started.error());
    // Not inheritable: a child process never holds the connection open.
    const SOCKET socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return std::unexpected(last_socket_error());
    LoopbackStream stream(static_cast<std::intptr_t>(socket));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(last_socket_error());
    }
    return stream;
}

LoopbackStream::LoopbackStream(LoopbackStream&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

LoopbackStream& LoopbackStream::operator=(LoopbackStream&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

LoopbackStream::~LoopbackStream() { close(); }

void LoopbackStream::close() {
    if (handle_ == kNoHandle) return;
    ::closesocket(as_socket(handle_));
    handle_ = kNoHandle;
}

std::expected<void, SystemError> LoopbackStream::set_receive_timeout(std::uint32_t seconds) {
    return set_timeout(as_socket(handle_), SO_RCVTIMEO, seconds);
}

std::expected<void, SystemError> LoopbackStream::set_send_timeout(std::uint32_t seconds) {
    return set_timeout(as_socket(handle_), SO_SNDTIMEO, seconds);
}

std::expected<std::size_t, SystemError> LoopbackStream::send_some(std::span<const char> bytes) {
    const int slice = static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7fffffff));
    const int sent = ::send(as_socket(handle_), bytes.data(), slice, 0);
    if (sent == SOCKET_ERROR) return std::unexpected(last_socket_error());
    return static_cast<std::size_t>(sent);
}

std::expected<std::size_t, SystemError> LoopbackStream::receive_some(std::span<char> buffer) {
    const int slice = static_cast<int>(std::min<std::size_t>(buffer.size(), 0x7fffffff));
    const int received = ::recv(as_socket(handle_), buffer.data(), slice, 0);
    if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
    const int error = ::WSAGetLastError();
    if (error == WSAESHUTDOWN) return 0;  // a shut-down socket has simply ended
    return std::unexpected(SystemError::from_code(error));
}

}  // namespace zeld::platform
