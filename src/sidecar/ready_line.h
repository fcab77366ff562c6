#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/loopback.h"
#include "sidecar/log_capture.h"
#include "text/joined.h"

namespace zeld::sidecar {

namespace detail {
inline constexpr std::string_view kReadyLead = "zel web: ";
}  // namespace detail
// "zel web: http://127.0.0.1:", the port after it.
inline constexpr std::string_view READY_PREFIX =
    text::Joined<detail::kReadyLead, core::kLoopbackHttpPrefix>::value;
// How long the stdout reader looks for the ready line, and how long the boot waits for it.
inline constexpr std::chrono::seconds kReaderReadyLimit{3'600};
inline constexpr std::chrono::seconds kReadyWait{15};

enum class ReadyLineError { TimedOut, ClosedBeforeReady, ReadFailed };
std::string_view ready_line_message(ReadyLineError error);

using ReadyResult = std::expected<std::uint16_t, ReadyLineError>;

// The port announced by a ready line, or nothing when `line` is not one.
std::optional<std::uint16_t> parse_ready_line(std::string_view line);

// A one-shot channel carrying one ReadyResult from the stdout reader to the boot
// thread. The sender posts at most once; dropping it unposted closes the channel.
struct ReadyChannelState;

class ReadySender {
public:
    explicit ReadySender(std::shared_ptr<ReadyChannelState> state);
    ReadySender(ReadySender&&) noexcept = default;
    ReadySender& operator=(ReadySender&&) noexcept = default;
    ~ReadySender();
    void post(ReadyResult result);

private:
    std::shared_ptr<ReadyChannelState> state_;
};

class ReadyReceiver {
public:
    explicit ReadyReceiver(std::shared_ptr<ReadyChannelState> state);
    // Waits at most `limit` for the result.
    ReadyResult wait(std::chrono::milliseconds limit);

private:
    std::shared_ptr<ReadyChannelState> state_;
};

struct ReadyChannel {
    ReadySender sender;
    ReadyReceiver receiver;
};
ReadyChannel make_ready_channel();

// Waits for the sidecar's port for at most kReadyWait.
ReadyResult wait_for_ready(ReadyReceiver& receiver);

// The first phase of the stdout reader: logs every line and posts the first
// port found, or why there is none. A line longer than kLogLineLimitBytes is
// never a ready line.
void scan_for_ready_line(LogLineReader& reader, SidecarLog& log, ReadySender& sender,
                         std::chrono::steady_clock::duration limit = kReaderReadyLimit);

}  // namespace zeld::sidecar
