#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "platform/open_file.h"
#include "platform/system_error.h"

namespace zeld::platform {

// A signal that aborts pending and later pipe reads made with it. Once raised it
// stays raised. Safe to raise from any thread.
class CancelEvent {
public:
    static std::expected<CancelEvent, SystemError> create();
    void raise() const;
    bool is_raised() const;
    NativeHandle fd() const { return event_.fd(); }

private:
    explicit CancelEvent(OpenFile event) : event_(std::move(event)) {}
    OpenFile event_;
};

// How a pipe read failed.
struct ReadFailure {
    enum class Kind { Interrupted, WouldBlock, Aborted, Other };
    Kind kind;
    SystemError error;
};

// Reads at most `buffer.size()` bytes from `pipe`, waiting until some arrive,
// the writer side closes (0 bytes), or `cancel` is raised (Aborted).
std::expected<std::size_t, ReadFailure> read_pipe(NativeHandle pipe, const CancelEvent& cancel,
                                                  std::span<std::byte> buffer);

// Reads at most `buffer.size()` bytes that `pipe` already holds, without waiting:
// WouldBlock when it holds none, 0 bytes once the writer side has closed.
std::expected<std::size_t, ReadFailure> read_pipe_now(NativeHandle pipe, std::span<std::byte> buffer);

}  // namespace zeld::platform
