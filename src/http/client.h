#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/desktop_error.h"
#include "http/http_response.h"

namespace zeld::http {

// Upper bound on a whole response: status line, headers and body together.
inline constexpr std::size_t kMaxResponseBytes = 4 * 1024 * 1024;
// Its failure text names it in whole MiB.
static_assert(kMaxResponseBytes % (1024 * 1024) == 0);
// Size of each single receive.
inline constexpr std::size_t kReceiveBufferBytes = 8192;
// Most bytes handed to one send call.
inline constexpr std::size_t kSendSliceBytes = 2'147'483'647;
struct HttpHeader {
    std::string_view name;
    std::string_view value;
};

// One blocking HTTP/1.1 exchange with 127.0.0.1:{port} over a fresh connection:
// sends the request, reads the response until the server closes the connection,
// and parses it. `timeout_seconds` bounds the exchange as a whole: sending the
// request and reading the response end by then, however the server paces its
// bytes (the connect itself has no time-out). Every status code is a success
// here; the socket is closed before this returns.
std::expected<HttpResponse, core::DesktopError> http_request(std::string_view method, std::uint16_t port,
                                                             std::string_view path,
                                                             const std::vector<HttpHeader>& headers,
                                                             std::optional<std::string_view> body,
                                                             std::uint32_t timeout_seconds);

}  // namespace zeld::http
