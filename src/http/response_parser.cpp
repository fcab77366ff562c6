/*
 * Turns the raw bytes of one HTTP answer into a status and a body of valid UTF-8. The bytes are
 * split at the first blank line; the head gives the status from its first line, and its other
 * lines are searched for a chunked transfer coding. Only when one is found does the body pass
 * through decode_chunked, otherwise it is taken as it stands. The parsing works on views, so the
 * bytes passed in must outlive the call, while the results own their text.
 */
#include "http/response_parser.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "text/utf8.h"

namespace zeld::http {

namespace {

constexpr std::size_t kMinimumResponseBytes = 4;
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kTransferEncoding = "transfer-encoding";
constexpr std::string_view kChunked = "chunked";
constexpr std::size_t kChunkTerminatorBytes = 2;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The radix itself serves as the "no digit" value, so one comparison rejects both other characters
// and digits too large: in radix 16 "f" gives 15 and passes, "g" gives 16 and is refused.
std::optional<unsigned> digit_value(char c, unsigned radix) {
    unsigned value = radix;
    if (c >= '0' && c <= '9') value = static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') value = static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') value = static_cast<unsigned>(c - 'A' + 10);
    if (value >= radix) return std::nullopt;
    return value;
}

// An unsigned number in the given radix, optionally led by one "+"; absent when
// the text is empty, a lone sign, holds another character or exceeds `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned radix, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = digit_value(c, radix);
        if (!digit) return std::nullopt;
        // Tests before multiplying, so the sum cannot wrap. With radix 10 and a maximum of 65535,
        // 6553 followed by "5" passes (65530 / 10 is 6553), while "6" fails (65529 / 10 is 6552).
        if (value > (max - *digit) / radix) return std::nullopt;
        value = value * radix + *digit;
    }
    return value;
}

// The head's lines, split at LF with a CR just before the LF removed.
class HeadLines {
public:
    explicit HeadLines(std::string_view head) : rest_(head) {}

    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        const std::size_t end = rest_.find('\n');
        // The text after the last LF is a line too, even when empty, so the first call yields a
        // line for any head.
        if (end == std::string_view::npos) {
            done_ = true;
            return rest_;
        }
        std::string_view line = rest_.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        rest_.remove_prefix(end + 1);
        return line;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

std::optional<std::uint16_t> status_of(std::string_view status_line) {
    std::size_t position = 0;
    text::next_word(status_line, position);  // the protocol version, not checked
    const std::string_view status = text::next_word(status_line, position);
    // "HTTP/1.1 200 OK" gives 200 and the reason phrase is not read. The limit is that of the
    // 16-bit field, not the range of HTTP status codes.
    const auto value = parse_unsigned(status, 10, std::numeric_limits<std::uint16_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

bool names_chunked(std::string_view transfer_codings) {
    for (;;) {
        const std::size_t comma = transfer_codings.find(',');
        // Without a comma the count is npos and substr takes the whole rest, so "gzip, Chunked"
        // matches on its second pass.
        if (equals_ignoring_ascii_case(text::trim_white_space(transfer_codings.substr(0, comma)), kChunked)) {
            return true;
        }
        if (comma == std::string_view::npos) return false;
        transfer_codings.remove_prefix(comma + 1);
    }
}

bool is_chunked_header_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    if (!equals_ignoring_ascii_case(text::trim_white_space(line.substr(0, colon)), kTransferEncoding))
        return false;
    return names_chunked(line.substr(colon + 1));
}

}  // namespace

std::expected<HttpResponse, core::DesktopError> parse_response(std::string_view raw) {
    if (raw.size() < kMinimumResponseBytes) return std::unexpected(core::DesktopError::invalid_response());
    const std::size_t head_end = raw.find(kHeadEnd);
    if (head_end == std::string_view::npos) return std::unexpected(core::DesktopError::invalid_response());

    // The lines below are views into this string, so it must live as long as they do. Splitting
    // comes before decoding because replacements change the length of the text.
    const std::string head = text::decode_utf8_lossy(raw.substr(0, head_end));
    const std::string_view body_bytes = raw.substr(head_end + kHeadEnd.size());

    HeadLines lines(head);
    const auto status = status_of(*lines.next());
    if (!status) return std::unexpected(core::DesktopError::invalid_response());

    bool chunked = false;
    while (const auto line = lines.next()) {
        if (is_chunked_header_line(*line)) {
            chunked = true;
            break;
        }
    }

    if (!chunked) return HttpResponse{*status, text::decode_utf8_lossy(body_bytes)};
    auto decoded = decode_chunked(body_bytes);
    if (!decoded) return std::unexpected(decoded.error());
    // Text is decoded only after the chunks are joined, since a chunk border may fall inside a
    // multi-byte character.
    return HttpResponse{*status, text::decode_utf8_lossy(*decoded)};
}

std::expected<std::string, core::DesktopError> decode_chunked(std::string_view body) {
    const auto invalid = [] { return std::unexpected(core::DesktopError::invalid_chunked_body()); };
    std::string output;
    std::string_view rest = body;
    // Fewer than two bytes cannot hold a line end; running out here means the zero-size chunk
    // never came.
    while (rest.size() > 1) {
        const std::size_t line_end = rest.find(kLineEnd);
        if (line_end == std::string_view::npos) return invalid();
        const std::string_view size_line = rest.substr(0, line_end);
        if (!text::is_valid_utf8(size_line)) return invalid();
        // A chunk extension is cut off: "1A;name=x" is read as 1A, which is 26 bytes.
        const std::string_view size_text = text::trim_white_space(size_line.substr(0, size_line.find(';')));
        const auto size = parse_unsigned(size_text, 16, std::numeric_limits<std::uint64_t>::max());
        if (!size) return invalid();
        if (*size == 0) return output;

        rest.remove_prefix(line_end + kLineEnd.size());
        // The size is compared first, so neither the subtraction nor the later addition can wrap.
        // For "4", CR LF, "zeld", CR LF, 6 bytes must remain after the size line.
        if (*size > rest.size() || rest.size() - *size < kChunkTerminatorBytes) return invalid();
        output.append(rest.substr(0, *size));
        rest.remove_prefix(*size + kChunkTerminatorBytes);  // the chunk's CR LF, not checked
    }
    return invalid();
}

}  // namespace zeld::http
