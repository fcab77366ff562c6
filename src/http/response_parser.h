#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/desktop_error.h"
#include "http/http_response.h"

namespace zeld::http {

// Parses everything a server sent before closing the connection. Only the status
// and Transfer-Encoding matter; Content-Length never cuts the body, which runs to
// the end of the stream. Fails with InvalidResponse or InvalidChunkedBody.
std::expected<HttpResponse, core::DesktopError> parse_response(std::string_view raw);

// Decodes a chunked body into its raw bytes, stopping at the zero-size chunk
// (trailers are not read). Fails with InvalidChunkedBody.
std::expected<std::string, core::DesktopError> decode_chunked(std::string_view body);

}  // namespace zeld::http
