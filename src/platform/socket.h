#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/system_error.h"

namespace zeld::platform {

// Whether a server could listen on 127.0.0.1:{port} now, tried the way Node.js's
// own listen binds its server socket: on POSIX with SO_REUSEADDR, so a port that
// only old connections in TIME_WAIT still hold counts as free; on Windows with no
// address option at all (Node.js sets neither SO_REUSEADDR, which would let it
// share a port another program listens on, nor SO_EXCLUSIVEADDRUSE). The test
// socket is bound, listens and is closed again before this returns; any failure
// (the port in use, not allowed, no socket) counts as not free.
bool loopback_port_is_free(std::uint16_t port);

// A connected TCP stream to the IPv4 loopback address. The handle is not inherited
// by child processes and is closed when the object goes away, on every path. A
// socket library that needs process-wide set-up is set up by the first connect,
// once, safely against concurrent first use (POSIX sockets need none).
class LoopbackStream {
public:
    // Opens a socket and connects it to 127.0.0.1:{port} with a plain blocking
    // connect (no timeout of its own).
    static std::expected<LoopbackStream, SystemError> connect(std::uint16_t port);

    LoopbackStream(LoopbackStream&& other) noexcept;
    LoopbackStream& operator=(LoopbackStream&& other) noexcept;
    LoopbackStream(const LoopbackStream&) = delete;
    LoopbackStream& operator=(const LoopbackStream&) = delete;
    ~LoopbackStream();

    using Deadline = std::chrono::steady_clock::time_point;

    // Both calls below wait for the socket at most until `deadline`, then fail with
    // the system's error for a socket wait that timed out; a deadline that has
    // already passed fails the call at once, without waiting.

    // Hands bytes to the socket once; returns how many it accepted. Writing to a
    // connection the peer has closed is an error, never a signal.
    std::expected<std::size_t, SystemError> send_some(std::span<const char> bytes, Deadline deadline);

    // Receives once into `buffer`; 0 means the stream has ended.
    std::expected<std::size_t, SystemError> receive_some(std::span<char> buffer, Deadline deadline);

private:
    using Handle = std::intptr_t;
    explicit LoopbackStream(Handle handle) : handle_(handle) {}
    void close();

    Handle handle_;
};

}  // namespace zeld::platform
