// Feeds arbitrary bytes to the response parser as if a server had sent them, and
// checks what must hold for any input: no crash, only the parser's own error
// kinds, and a body that is always well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/response_parser.h"
#include "text/utf8.h"

namespace {

using zeld::boot::DesktopError;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_utf8_decoding(std::string_view bytes) {
    const std::string text = zeld::text::decode_utf8_lossy(bytes);
    check(zeld::text::is_valid_utf8(text));
    check(zeld::text::is_valid_utf8(bytes) == (text == bytes));
    check(zeld::text::decode_utf8_lossy(text) == text);
    check(text.size() <= bytes.size() * 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto response = zeld::http::parse_response(raw);
    if (response) {
        check(zeld::text::is_valid_utf8(response->body));
        check(response->body.size() <= raw.size() * 3);
    } else {
        const auto kind = response.error().kind();
        check(kind == DesktopError::Kind::InvalidResponse || kind == DesktopError::Kind::InvalidChunkedBody);
        check(kind != DesktopError::Kind::InvalidChunkedBody ||
              raw.find("\r\n\r\n") != std::string_view::npos);
    }
    check_utf8_decoding(raw);
    return 0;
}
