// Feeds arbitrary bytes to the ready-line scan as the sidecar's standard output,
// through a real pipe, and checks: a port is posted only when the output holds the
// ready prefix followed by that port's digits, and it is never 0; output without
// a ready line gives "closed before the ready line"; the same output followed by a
// well-formed ready line gives the first ready line's port. parse_ready_line on
// the whole input as one line keeps to the same prefix rule.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/pipe_read.h"
#include "sidecar/log_capture.h"
#include "sidecar/ready_line.h"
#include "text/utf8.h"

namespace {

using zeld::fuzz::check;

using zeld::sidecar::READY_PREFIX;
using zeld::sidecar::ReadyLineError;
using zeld::sidecar::ReadyResult;

// A pipe holds 64 KiB: larger output would block the single-threaded writer.
constexpr std::size_t kMaxOutput = 60'000;

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        check(written > 0);
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// What the stdout reader posts for `output`, read from a real pipe.
ReadyResult scan(std::string_view output) {
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC) == 0);
    write_all(ends[1], output);
    ::close(ends[1]);
    auto cancel = zeld::platform::CancelEvent::create();
    check(cancel.has_value());
    auto stop = std::make_shared<const zeld::sidecar::ReaderStop>(std::move(*cancel));
    zeld::sidecar::LogLineReader reader(zeld::platform::OpenFile(ends[0]), stop);
    auto channel = zeld::sidecar::make_ready_channel();
    // Not a regular file: every line is dropped (and said so once).
    static zeld::sidecar::SidecarLog log("/dev/null");
    zeld::sidecar::scan_for_ready_line(reader, log, channel.sender);
    return channel.receiver.wait(std::chrono::milliseconds(0));
}

// True when `text` holds the ready prefix directly followed by decimal digits
// whose value is `port` (leading zeros allowed).
bool announces(std::string_view text, std::uint16_t port) {
    for (std::size_t at = text.find(READY_PREFIX); at != std::string_view::npos;
         at = text.find(READY_PREFIX, at + 1)) {
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (std::size_t i = at + READY_PREFIX.size(); i < text.size() && text[i] >= '0' && text[i] <= '9';
             ++i, ++digits) {
            value = value > 100'000 ? value : value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        if (digits > 0 && value == port) return true;
    }
    return false;
}

void check_port(const ReadyResult& result, std::string_view output) {
    if (result) {
        check(*result != 0);
        check(announces(output, *result));
    } else {
        check(result.error() == ReadyLineError::ClosedBeforeReady);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxOutput) return 0;
    const std::string_view output(reinterpret_cast<const char*>(data), size);

    const auto as_one_line = zeld::sidecar::parse_ready_line(zeld::text::decode_utf8_lossy(output));
    if (as_one_line) {
        check(*as_one_line != 0);
        check(announces(output, *as_one_line));
    }

    const ReadyResult first = scan(output);
    check_port(first, output);

    const std::uint16_t port =
        size == 0 ? 1 : static_cast<std::uint16_t>(1 + (data[0] * 257 + size) % 65'535);
    const std::string announced =
        std::string(output) + "\n" + std::string(READY_PREFIX) + std::to_string(port) + "\n";
    const ReadyResult second = scan(announced);
    check(second.has_value());
    check(*second == (first ? *first : port));
    return 0;
}
