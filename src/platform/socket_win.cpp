/*
 * Probes and connects to IPv4 loopback ports through Windows Sockets. Both entry points that
 * create a socket start the library first; the stream's later calls rely on that having happened.
 * Each send or receive converts the absolute deadline into a socket time-out and then makes one
 * blocking call. Failures become SystemError values from the Winsock error code, and a handle
 * equal to kNoHandle means that the object owns nothing.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/socket.h"

namespace zeld::platform {

namespace {

// INVALID_SOCKET has all bits set, which is -1 as a signed handle; the cast back in as_socket
// restores the same bits.
constexpr std::intptr_t kNoHandle = static_cast<std::intptr_t>(INVALID_SOCKET);

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

SystemError last_socket_error() { return SystemError::from_code(::WSAGetLastError()); }

// Windows Sockets is started once per process, before the first socket, safely
// against concurrent first use; it stays started until the process ends.
std::expected<void, SystemError> start_winsock() {
    // Both statics last for the whole process: a failed start is remembered and reported to every
    // later caller, not tried again.
    static std::once_flag once;
    static int startup_error = 0;
    std::call_once(once, [] {
        WSADATA data{};
        // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before the
        // library has started.
        startup_error = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (startup_error != 0) return std::unexpected(SystemError::from_code(startup_error));
    return {};
}

// What a socket wait reports when its time-out has passed.
SystemError timed_out() { return SystemError::from_code(WSAETIMEDOUT); }

// Lets the next blocking send or receive (`option` SO_SNDTIMEO or SO_RCVTIMEO)
// wait only for the time left until `deadline`, rounded up to whole milliseconds
// (a zero time-out would mean "wait forever").
std::expected<void, SystemError> wait_at_most_until(SOCKET socket, int option,
                                                    LoopbackStream::Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Rounding up comes first, so 0.2 ms left waits 1 ms, while a passed deadline gives zero or
    // less and fails here.
    if (left <= std::chrono::milliseconds::zero()) return std::unexpected(timed_out());
    // The option takes a DWORD of milliseconds. The cap, 2,147,483,647 ms or about 24.8 days,
    // keeps a distant deadline from wrapping round to a short or zero time-out.
    const auto milliseconds = static_cast<DWORD>(std::min<std::int64_t>(left.count(), 0x7fffffff));
    if (::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                     sizeof milliseconds) != 0) {
        return std::unexpected(last_socket_error());
    }
    return {};
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

bool loopback_port_is_free(std::uint16_t port) {
    if (!start_winsock()) return false;
    // With no address option set, bind fails while another program listens on this port.
    const SOCKET socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return false;
    const sockaddr_in address = loopback_address(port);
    const bool listened = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                          ::listen(socket, 1) == 0;
    ::closesocket(socket);
    return listened;
}

std::expected<LoopbackStream, SystemError> LoopbackStream::connect(std::uint16_t port) {
    if (auto started = start_winsock(); !started) return std::unexpected(started.error());
    // Not inheritable: a child process never holds the connection open.
    const SOCKET socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return std::unexpected(last_socket_error());
    // Ownership passes to the object here, so a failed connect closes the socket through the
    // destructor, after the error code has been read.
    LoopbackStream stream(static_cast<std::intptr_t>(socket));

    const sockaddr_in address = loopback_address(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(last_socket_error());
    }
    return stream;
}

// The source is left with kNoHandle, so its destructor closes nothing and the socket keeps a
// single owner.
LoopbackStream::LoopbackStream(LoopbackStream&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

LoopbackStream& LoopbackStream::operator=(LoopbackStream&& other) noexcept {
    if (this != &other) {
        // The socket held so far is closed before the new one is taken over, otherwise its handle
        // would be lost.
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

LoopbackStream::~LoopbackStream() { close(); }

void LoopbackStream::close() {
    if (handle_ == kNoHandle) return;
    ::closesocket(as_socket(handle_));
    // Marks the object empty, so that closing again does nothing.
    handle_ = kNoHandle;
}

std::expected<std::size_t, SystemError> LoopbackStream::send_some(std::span<const char> bytes,
                                                                  Deadline deadline) {
    if (auto limited = wait_at_most_until(as_socket(handle_), SO_SNDTIMEO, deadline); !limited) {
        return std::unexpected(limited.error());
    }
    // Winsock takes an int length, so a longer span is cut: of 3,000,000,000 bytes at most
    // 2,147,483,647 are offered. The returned count tells the caller where to go on.
    const int slice = static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7fffffff));
    const int sent = ::send(as_socket(handle_), bytes.data(), slice, 0);
    if (sent == SOCKET_ERROR) return std::unexpected(last_socket_error());
    return static_cast<std::size_t>(sent);
}

std::expected<std::size_t, SystemError> LoopbackStream::receive_some(std::span<char> buffer,
                                                                     Deadline deadline) {
    if (auto limited = wait_at_most_until(as_socket(handle_), SO_RCVTIMEO, deadline); !limited) {
        return std::unexpected(limited.error());
    }
    // The same int limit applies to the buffer; a larger one is just not filled in a single call.
    const int slice = static_cast<int>(std::min<std::size_t>(buffer.size(), 0x7fffffff));
    const int received = ::recv(as_socket(handle_), buffer.data(), slice, 0);
    if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
    // Read once into a local, since the code is both compared and passed on.
    const int error = ::WSAGetLastError();
    if (error == WSAESHUTDOWN) return 0;  // a shut-down socket has simply ended
    return std::unexpected(SystemError::from_code(error));
}

}  // namespace zeld::platform
