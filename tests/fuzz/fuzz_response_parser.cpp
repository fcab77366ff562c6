// Feeds arbitrary bytes to the response parser as if a server had sent them, and
// checks it against a simple model of a response: the head runs to the first
// CR LF CR LF; the status is the second word of the first line; the body is the
// bytes after the head, or their chunked decoding, as lossy UTF-8. Also checks
// that only the parser's own error kinds occur, and that a response built from
// the input (plain or chunked) parses back to its status and body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/response_parser.h"
#include "text/utf8.h"

namespace {

using zeld::fuzz::check;
using zeld::fuzz::encode_chunked;

using zeld::core::DesktopError;
using zeld::text::decode_utf8_lossy;

constexpr std::string_view kHeadEnd = "\r\n\r\n";

void check_utf8_decoding(std::string_view bytes) {
    const std::string text = decode_utf8_lossy(bytes);
    check(zeld::text::is_valid_utf8(text));
    check(zeld::text::is_valid_utf8(bytes) == (text == bytes));
    check(decode_utf8_lossy(text) == text);
    check(text.size() <= bytes.size() * 3);
}

// The second word of a status line made of printable ASCII words separated by
// spaces; nothing for any other line (the model leaves those to the parser).
std::optional<std::string_view> second_word(std::string_view line) {
    const bool simple = std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; });
    if (!simple) return std::nullopt;
    std::size_t start = line.find_first_not_of(' ');
    start = line.find(' ', start);
    if (start == std::string_view::npos) return std::nullopt;
    start = line.find_first_not_of(' ', start);
    if (start == std::string_view::npos) return std::nullopt;
    return line.substr(start, line.find(' ', start) - start);
}

std::string status_text(std::uint16_t status) { return std::to_string(status); }

// The word with a leading "+" and leading zeros removed.
std::string_view significant_digits(std::string_view word) {
    if (word.starts_with('+')) word.remove_prefix(1);
    while (word.size() > 1 && word.front() == '0') word.remove_prefix(1);
    return word;
}

void check_against_model(std::string_view raw, const zeld::http::HttpResponse& response) {
    const std::size_t head_end = raw.find(kHeadEnd);
    check(head_end != std::string_view::npos);
    const std::string_view head = raw.substr(0, head_end);
    const std::string_view body = raw.substr(head_end + kHeadEnd.size());

    std::string_view status_line = head.substr(0, head.find('\n'));
    if (status_line.ends_with('\r')) status_line.remove_suffix(1);
    if (const auto word = second_word(status_line))
        check(significant_digits(*word) == status_text(response.status));

    const auto decoded = zeld::http::decode_chunked(body);
    check(response.body == decode_utf8_lossy(body) ||
          (decoded && response.body == decode_utf8_lossy(*decoded)));
}

void check_built_responses(std::string_view body, std::uint16_t status, std::size_t chunk_size) {
    const std::string head = "HTTP/1.1 " + status_text(status) + " OK\r\n";
    const auto plain = zeld::http::parse_response(head + "\r\n" + std::string(body));
    check(plain.has_value() && plain->status == status && plain->body == decode_utf8_lossy(body));
    const auto chunked = zeld::http::parse_response(head + "Transfer-Encoding: chunked\r\n\r\n" +
                                                    encode_chunked(body, chunk_size));
    check(chunked.has_value() && chunked->status == status && chunked->body == decode_utf8_lossy(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto response = zeld::http::parse_response(raw);
    if (response) {
        check(zeld::text::is_valid_utf8(response->body));
        check(response->body.size() <= raw.size() * 3);
        check_against_model(raw, *response);
    } else {
        const auto kind = response.error().kind();
        check(kind == DesktopError::Kind::InvalidResponse || kind == DesktopError::Kind::InvalidChunkedBody);
        check(kind != DesktopError::Kind::InvalidChunkedBody || raw.find(kHeadEnd) != std::string_view::npos);
    }
    check_utf8_decoding(raw);

    const std::uint16_t status = size < 2 ? 200 : static_cast<std::uint16_t>(data[0] | data[1] << 8);
    check_built_responses(raw, status, size == 0 ? 1 : 1 + data[size - 1] % 64);
    return 0;
}
