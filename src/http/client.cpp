/*
 * Carries out one HTTP request over a new loopback connection. The head is built as text first,
 * then exchange() connects, sends head and body, and collects bytes until the server closes; only
 * that complete text reaches the parser. Socket failures become Io errors, and the first failing
 * step ends the request with its error.
 */
#include "http/client.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include "core/loopback.h"
#include "core/messages.h"
#include "http/response_parser.h"
#include "platform/socket.h"

namespace zeld::http {

namespace {

using platform::LoopbackStream;
using Deadline = LoopbackStream::Deadline;

constexpr std::string_view kCrLf = "\r\n";

// The parts are views, some into temporary strings such as std::to_string(port); those live until
// the call ends, and append copies them before that.
void append_line(std::string& head, std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts) head.append(part);
    head.append(kCrLf);
}

// The request line, Host, Connection: close, Content-Length when there is a body,
// then the caller's headers in order, then the empty line. Nothing else.
std::string request_head(std::string_view method, std::uint16_t port, std::string_view path,
                         const std::vector<HttpHeader>& headers, std::optional<std::string_view> body) {
    std::string head;
    append_line(head, {method, " ", path, " HTTP/1.1"});
    append_line(head, {"Host: ", core::kLoopbackHost, ":", std::to_string(port)});
    // Asks the server to close after its response, because receive_all() takes the close as the
    // end of the response.
    append_line(head, {"Connection: close"});
    // Tests for presence, not size: an empty body still sends "Content-Length: 0", and no body
    // sends no such line.
    if (body) append_line(head, {"Content-Length: ", std::to_string(body->size())});
    for (const HttpHeader& header : headers) append_line(head, {header.name, ": ", header.value});
    head.append(kCrLf);
    return head;
}

core::DesktopError io_error(platform::SystemError error) { return core::DesktopError::io(std::move(error)); }

std::expected<void, core::DesktopError> send_all(LoopbackStream& stream, std::string_view bytes,
                                                 Deadline deadline) {
    // Empty input sends nothing and succeeds, which is how a request without a body passes
    // through.
    while (!bytes.empty()) {
        const std::size_t slice = std::min(bytes.size(), kSendSliceBytes);
        const auto sent = stream.send_some(std::span(bytes.data(), slice), deadline);
        if (!sent) return std::unexpected(io_error(sent.error()));
        // A send of zero bytes would leave the rest unchanged and repeat the loop, so it ends as
        // an error.
        if (*sent == 0) {
            return std::unexpected(
                io_error(platform::SystemError::fixed(std::string(messages::kFailedToWriteWholeBuffer))));
        }
        // A send may take only part of the slice: if 4096 of 10000 bytes went out, the next round
        // starts at the remaining 5904.
        bytes.remove_prefix(*sent);
    }
    return {};
}

std::expected<std::string, core::DesktopError> receive_all(LoopbackStream& stream, Deadline deadline) {
    std::string received;
    char buffer[kReceiveBufferBytes];
    for (;;) {
        const auto count = stream.receive_some(buffer, deadline);
        if (!count) return std::unexpected(io_error(count.error()));
        // Zero bytes mean the server has closed its side, so what was gathered is the whole
        // response.
        if (*count == 0) return received;
        // Checked before appending, so the text never grows past the limit: exactly 4194304 bytes
        // are accepted, one more is refused.
        if (received.size() + *count > kMaxResponseBytes) {
            return std::unexpected(core::DesktopError::response_too_large(kMaxResponseBytes));
        }
        received.append(buffer, *count);
    }
}

// The time-out bounds the whole exchange after the connect: every send and every
// receive waits only for what is left of it, so a server that answers a byte at a
// time cannot stretch the exchange beyond it.
std::expected<std::string, core::DesktopError> exchange(std::uint16_t port, std::string_view head,
                                                        std::optional<std::string_view> body,
                                                        std::uint32_t timeout_seconds) {
    auto stream = LoopbackStream::connect(port);
    if (!stream) return std::unexpected(io_error(stream.error()));
    // One fixed end point, taken once and shared by both sends and the receive: with 5 seconds, a
    // send that takes 2 leaves 3 for the rest.
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    if (auto sent = send_all(*stream, head, deadline); !sent) return std::unexpected(sent.error());
    // The body follows the head as a separate send, which avoids copying it into the head string.
    if (auto sent = send_all(*stream, body.value_or(std::string_view{}), deadline); !sent) {
        return std::unexpected(sent.error());
    }
    return receive_all(*stream, deadline);
}  // the stream closes here, on every path

}  // namespace

std::expected<HttpResponse, core::DesktopError> http_request(std::string_view method, std::uint16_t port,
                                                             std::string_view path,
                                                             const std::vector<HttpHeader>& headers,
                                                             std::optional<std::string_view> body,
                                                             std::uint32_t timeout_seconds) {
    const std::string head = request_head(method, port, path, headers, body);
    const auto raw = exchange(port, head, body, timeout_seconds);
    if (!raw) return std::unexpected(raw.error());
    // The parser's result, response or error, is handed on unchanged.
    return parse_response(*raw);
}

}  // namespace zeld::http
