/*
 * Probes and connects to IPv4 loopback ports with blocking POSIX sockets. A stream starts in
 * connect, which hands the descriptor to an owning object before the connection attempt. Each send
 * or receive then turns the caller's absolute deadline into a socket time-out and makes one
 * blocking call, repeating both steps only when a signal interrupts it. Failures travel back as
 * SystemError values built from errno, read before another call can change it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/socket.h"

namespace zeld::platform {

namespace {

constexpr std::intptr_t kNoHandle = -1;

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// A connect interrupted by a signal goes on in the background; wait for it to
// finish and collect its outcome.
std::expected<void, SystemError> finish_interrupted_connect(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    // The poll has no time limit (-1) and restarts after a further signal, so connect keeps
    // blocking until the attempt is settled.
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) return std::unexpected(SystemError::last());
    }
    // Becoming writable does not prove success: a refused connection ends the poll too. SO_ERROR
    // tells them apart, with 0 meaning connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return std::unexpected(SystemError::last());
    }
    if (error != 0) return std::unexpected(SystemError::from_code(error));
    return {};
}

// What a socket wait reports when its time-out has passed.
SystemError timed_out() { return SystemError::from_code(EAGAIN); }

// Lets the next blocking send or receive (`option` SO_SNDTIMEO or SO_RCVTIMEO)
// wait only for the time left until `deadline`, rounded up to whole microseconds
// (a zero time-out would mean "wait forever").
std::expected<void, SystemError> wait_at_most_until(int fd, int option, LoopbackStream::Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // Tested after rounding up: 1 ns left becomes 1 microsecond and still waits, while a passed
    // deadline gives zero or less and stops here.
    if (left <= std::chrono::microseconds::zero()) return std::unexpected(timed_out());
    timeval value{};
    // 2.5 s left is 2,500,000 microseconds, giving tv_sec 2 and tv_usec 500,000; the remainder
    // keeps tv_usec below one million, as the call requires.
    value.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
    value.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

bool loopback_port_is_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    const sockaddr_in address = loopback_address(port);
    // SO_REUSEADDR has to be set before bind, which is where it takes effect. The chain stops at
    // the first failure, and its result is kept so that the socket is closed either way.
    const bool listened = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                          ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                          ::listen(fd, 1) == 0;
    ::close(fd);
    return listened;
}

std::expected<LoopbackStream, SystemError> LoopbackStream::connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(SystemError::last());
    // The object owns fd from here, so the error returns below close it through the destructor,
    // after the error has been captured.
    LoopbackStream stream(fd);

    const sockaddr_in address = loopback_address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // After EINTR a second connect call would report EALREADY, so the pending attempt is
        // waited for instead.
        if (errno != EINTR) return std::unexpected(SystemError::last());
        if (auto finished = finish_interrupted_connect(fd); !finished) {
            return std::unexpected(finished.error());
        }
    }
    return stream;
}

LoopbackStream::LoopbackStream(LoopbackStream&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

LoopbackStream& LoopbackStream::operator=(LoopbackStream&& other) noexcept {
    // Without this test, self-assignment would close the descriptor the object is meant to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

LoopbackStream::~LoopbackStream() { close(); }

void LoopbackStream::close() {
    if (handle_ == kNoHandle) return;
    ::close(descriptor(handle_));  // the descriptor is gone even when close reports an error
    // The system may give the same number to a new descriptor, so forgetting it stops a later
    // close from hitting that one.
    handle_ = kNoHandle;
}

std::expected<std::size_t, SystemError> LoopbackStream::send_some(std::span<const char> bytes,
                                                                  Deadline deadline) {
    for (;;) {
        // Set again on each turn from the time still left, so repeated signals cannot stretch the
        // wait past the deadline.
        if (auto limited = wait_at_most_until(descriptor(handle_), SO_SNDTIMEO, deadline); !limited) {
            return std::unexpected(limited.error());
        }
        // The count may be smaller than bytes.size(); the caller has to send the rest.
        // MSG_NOSIGNAL turns SIGPIPE into a plain EPIPE error.
        const ssize_t sent = ::send(descriptor(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (errno != EINTR) return std::unexpected(SystemError::last());
    }
}

std::expected<std::size_t, SystemError> LoopbackStream::receive_some(std::span<char> buffer,
                                                                     Deadline deadline) {
    for (;;) {
        if (auto limited = wait_at_most_until(descriptor(handle_), SO_RCVTIMEO, deadline); !limited) {
            return std::unexpected(limited.error());
        }
        const ssize_t received = ::recv(descriptor(handle_), buffer.data(), buffer.size(), 0);
        if (received >= 0) return static_cast<std::size_t>(received);
        if (errno == ESHUTDOWN) return 0;  // a shut-down socket has simply ended
        // An expired time-out arrives here as EAGAIN, the same code timed_out() gives for a
        // deadline that had already passed.
        if (errno != EINTR) return std::unexpected(SystemError::last());
    }
}

}  // namespace zeld::platform
