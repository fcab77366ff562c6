/*
 * Finds the sidecar's port in its output and hands it from one thread to another. The scan logs
 * each line it reads, tries it as a ready line and posts the first port, or a reason for having
 * none, into a state that sender and receiver own together. The waiting side wakes on a result, on
 * the sender's destruction or at its time limit. One mutex guards both the result and the closed
 * flag.
 */
#include "sidecar/ready_line.h"

#include <condition_variable>
#include <mutex>

#include "core/messages.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace zeld::sidecar {

struct ReadyChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<ReadyResult> result;
    // Also set after a successful post, so it means "closed without a result" only while `result`
    // is empty.
    bool sender_gone = false;
};

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view ready_line_message(ReadyLineError error) {
    switch (error) {
        case ReadyLineError::TimedOut:
            return messages::kReadyTimedOut;
        case ReadyLineError::ClosedBeforeReady:
            return messages::kReadyClosedBeforeReady;
        case ReadyLineError::ReadFailed:
            return messages::kReadyReadFailed;
    }
    return messages::kReadyReadFailed;
}

std::optional<std::uint16_t> parse_ready_line(std::string_view line) {
    const std::string_view trimmed = text::trim_white_space(line);
    if (!trimmed.starts_with(READY_PREFIX) || trimmed.size() <= READY_PREFIX.size()) return std::nullopt;
    const std::string_view rest = trimmed.substr(READY_PREFIX.size());
    std::size_t digits = 0;
    while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
    if (digits == 0) return std::nullopt;
    // The digits must end the line or be followed by "(" or white space: after the prefix, "8080
    // (x" gives 8080, while "8080/x" gives nothing.
    if (digits < rest.size() && rest[digits] != '(' && text::white_space_length(rest, digits) == 0)
        return std::nullopt;
    const auto port = text::parse_number<std::uint16_t>(rest.substr(0, digits));
    if (!port || *port == 0) return std::nullopt;
    return port;
}

ReadySender::ReadySender(std::shared_ptr<ReadyChannelState> state) : state_(std::move(state)) {}

ReadySender::~ReadySender() {
    // A moved-from sender holds no state, so its destruction does not close the channel its
    // successor still uses.
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
    }
    state_->changed.notify_all();
}

void ReadySender::post(ReadyResult result) {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        // The first result stands; a later one is dropped without waking anyone.
        if (state_->result) return;
        state_->result = result;
    }
    state_->changed.notify_all();
}

ReadyReceiver::ReadyReceiver(std::shared_ptr<ReadyChannelState> state) : state_(std::move(state)) {}

ReadyResult ReadyReceiver::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    const bool settled = state_->changed.wait_for(
        lock, limit, [&] { return state_->result.has_value() || state_->sender_gone; });
    // Looked at before the other outcomes, since a sender that posted may be gone already. The
    // result is copied, not taken, so a second wait returns it again.
    if (state_->result) return *state_->result;
    if (!settled) return std::unexpected(ReadyLineError::TimedOut);
    return std::unexpected(ReadyLineError::ClosedBeforeReady);
}

ReadyChannel make_ready_channel() {
    auto state = std::make_shared<ReadyChannelState>();
    return ReadyChannel{ReadySender(state), ReadyReceiver(state)};
}

ReadyResult wait_for_ready(ReadyReceiver& receiver) { return receiver.wait(kReadyWait); }

void scan_for_ready_line(LogLineReader& reader, SidecarLog& log, ReadySender& sender,
                         std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Checked only between lines: it does not interrupt a wait inside next_line, and a line
        // that arrives late from such a wait is still tried.
        if (std::chrono::steady_clock::now() >= deadline) {
            sender.post(std::unexpected(ReadyLineError::TimedOut));
            return;
        }
        NextLine next = reader.next_line();
        switch (next.kind) {
            case NextLine::Kind::Line:
                log.append_line(next.text);
                // A piece of a cut line is no ready line, however it begins.
                if (const auto port = next.cut ? std::nullopt : parse_ready_line(next.text)) {
                    sender.post(*port);
                    // Later output stays in `reader` for the caller to go on with.
                    return;
                }
                break;
            case NextLine::Kind::End:
                // An end at or past the deadline counts as a timeout, not as an early close.
                sender.post(std::unexpected(std::chrono::steady_clock::now() < deadline
                                                ? ReadyLineError::ClosedBeforeReady
                                                : ReadyLineError::TimedOut));
                return;
            case NextLine::Kind::Error:
                sender.post(std::unexpected(ReadyLineError::ReadFailed));
                return;
        }
    }
}

}  // namespace zeld::sidecar
