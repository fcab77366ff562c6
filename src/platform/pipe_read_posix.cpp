/*
 * Waits on pipes with poll, so that a blocking read can end on data, on the writer's close or on a
 * cancel event, which is an eventfd that stays readable once written. Failures carry errno sorted
 * into kinds, and an interrupted poll or read goes back to the caller instead of being retried
 * here.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/pipe_read.h"

namespace zeld::platform {

namespace {

ReadFailure failure_from(int code) {
    if (code == EINTR) return {ReadFailure::Kind::Interrupted, SystemError::from_code(code)};
    if (code == EAGAIN || code == EWOULDBLOCK)
        return {ReadFailure::Kind::WouldBlock, SystemError::from_code(code)};
    return {ReadFailure::Kind::Other, SystemError::from_code(code)};
}

}  // namespace

std::expected<CancelEvent, SystemError> CancelEvent::create() {
    // Non-blocking, so that a raise cannot hang on a full counter; the event is readable by then
    // anyway.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::unexpected(SystemError::last());
    return CancelEvent(OpenFile(fd));
}

void CancelEvent::raise() const {
    const std::uint64_t one = 1;
    // The event is never read, so it stays readable for every waiter.
    while (::write(event_.fd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool CancelEvent::is_raised() const {
    pollfd entry{event_.fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

std::expected<std::size_t, ReadFailure> read_pipe(int pipe, const CancelEvent& cancel,
                                                  std::span<std::byte> buffer) {
    pollfd entries[2] = {{pipe, POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) return std::unexpected(failure_from(errno));
    // Checked before the pipe is read, so a raised cancel wins even when data is waiting, and
    // those bytes stay in the pipe. A closed writer also wakes poll, and the read below then
    // returns 0.
    if (entries[1].revents & POLLIN) {
        return std::unexpected(ReadFailure{ReadFailure::Kind::Aborted, SystemError::from_code(ECANCELED)});
    }
    const ssize_t got = ::read(pipe, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(failure_from(errno));
    return static_cast<std::size_t>(got);
}

std::expected<std::size_t, ReadFailure> read_pipe_now(int pipe, std::span<std::byte> buffer) {
    pollfd entry{pipe, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0) return std::unexpected(failure_from(errno));
    // Poll counts a closed writer as ready, so 0 means a pipe that is still open but empty, where
    // a read could block.
    if (ready == 0) return std::unexpected(failure_from(EAGAIN));
    const ssize_t got = ::read(pipe, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(failure_from(errno));
    return static_cast<std::size_t>(got);
}

}  // namespace zeld::platform
