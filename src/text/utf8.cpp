/*
 * Converts between UTF-8, UTF-16 and native paths, and splits text at Unicode white space. The
 * UTF-8 readers rest on step_at, which reports how many bytes to consume and whether they form a
 * code point; it consumes at least one byte, so a loop over malformed input still ends. Decoders
 * put U+FFFD where a step is not valid, while the validity check and the single code point lookup
 * give up there. Trimming is built on next_word, and both return views into the caller's text.
 */
#include "text/utf8.h"

#include <cstdint>

namespace zeld::text {

namespace {

struct Step {
    std::size_t length;  // bytes consumed
    bool valid;          // a whole code point, or else one maximal ill-formed subpart
};

std::uint8_t byte_at(std::string_view bytes, std::size_t index) {
    return static_cast<std::uint8_t>(bytes[index]);
}

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The allowed range of the second byte after a given lead byte; the later bytes are
// always plain continuation bytes.
struct Lead {
    std::size_t length;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

// Order matters here: ED has to be tested before the E1 to EF range, which would otherwise accept
// it with the full second-byte range and let surrogates through. C0 and C1 could only begin
// overlong forms, so they end up with length 0 like stray continuation bytes.
Lead lead_of(std::uint8_t byte) {
    if (byte < 0x80) return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};                          // never a lead byte
}

// `start` must be inside `bytes`, as the lead byte is read without a check. A bad or absent second
// byte leaves the lead alone as the invalid unit, so the byte after it gets its own step and a
// valid character there is not swallowed.
Step step_at(std::string_view bytes, std::size_t start) {
    const Lead lead = lead_of(byte_at(bytes, start));
    if (lead.length == 0) return {1, false};
    if (lead.length == 1) return {1, true};
    std::size_t index = start + 1;
    if (index >= bytes.size()) return {1, false};
    const std::uint8_t second = byte_at(bytes, index);
    if (second < lead.second_low || second > lead.second_high) return {1, false};
    for (++index; index < start + lead.length; ++index) {
        // The bytes accepted so far form one invalid unit: F0 9F 98 at the end of the text returns
        // length 3 and so yields a single U+FFFD, not three.
        if (index >= bytes.size() || !is_continuation(byte_at(bytes, index))) return {index - start, false};
    }
    return {lead.length, true};
}

char32_t code_point_value(std::string_view text, std::size_t start, std::size_t length) {
    const auto first = byte_at(text, start);
    if (length == 1) return first;
    // The shifted mask drops the length marker of the lead byte: 0x1F for length 2, 0x0F for 3 and
    // 0x07 for 4. A length of 1 has returned already, as its byte is the value itself.
    char32_t value = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte_at(text, start + i) & 0x3F);
    return value;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the code point at `start` and whether it is white space; ill-formed
// bytes count as one non-white-space unit.
std::pair<std::size_t, bool> white_space_at(std::string_view text, std::size_t start) {
    const Step step = step_at(text, start);
    // Ill-formed bytes must not reach code_point_value, which trusts the length it is given.
    if (!step.valid) return {step.length, false};
    return {step.length, is_white_space(code_point_value(text, start, step.length))};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t position = 0; position < bytes.size();) {
        const Step step = step_at(bytes, position);
        if (!step.valid) return false;
        position += step.length;
    }
    return true;
}

std::optional<CodePoint> code_point_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::nullopt;
    const Step step = step_at(text, at);
    if (!step.valid) return std::nullopt;
    return CodePoint{code_point_value(text, at, step.length), step.length};
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t position = 0; position < bytes.size();) {
        const Step step = step_at(bytes, position);
        if (step.valid) {
            text.append(bytes.substr(position, step.length));
        } else {
            text.append(kReplacementCharacter);
        }
        position += step.length;
    }
    return text;
}

namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Picks the shortest form by range and does not test for surrogates, so callers must keep those
// out; decode_utf16_lossy replaces unpaired ones before it gets here.
void append_utf8(std::string& text, char32_t code_point) {
    if (code_point < 0x80) {
        text.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

}  // namespace

std::string decode_utf16_lossy(std::u16string_view units) {
    std::string text;
    text.reserve(units.size());
    for (std::size_t position = 0; position < units.size(); ++position) {
        const char16_t unit = units[position];
        if (is_high_surrogate(unit) && position + 1 < units.size() && is_low_surrogate(units[position + 1])) {
            const char16_t low = units[++position];
            // Each half carries ten bits above its base. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200, which is U+1F600. The low half was consumed by the ++position above, so the
            // loop does not see it again.
            append_utf8(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // Only the one unit is replaced. After a high surrogate without its partner, the next
            // unit is still handled in its own round.
            text.append(kReplacementCharacter);
        } else {
            append_utf8(text, unit);
        }
    }
    return text;
}

namespace {

// A native path's text: bytes on POSIX, UTF-16 code units on Windows.
[[maybe_unused]] std::string native_text(const std::string& native) { return decode_utf8_lossy(native); }
// The type of path.native() chooses the overload at compile time, which leaves the other one
// unused on any given platform.
[[maybe_unused]] std::string native_text(const std::wstring& native) {
    return decode_utf16_lossy(std::u16string(native.begin(), native.end()));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return native_text(path.native()); }

std::filesystem::path path_from_text(std::string_view text) {
    // The char8_t string tells the path constructor that the text is UTF-8; a plain char string
    // would be read in the platform's narrow encoding, which on Windows need not be UTF-8.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::size_t white_space_length(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto [length, white] = white_space_at(text, at);
    return white ? length : 0;
}

// Finds the first word, then keeps moving `end` to the close of each later word, so inner white
// space survives. For " a b " the words start at 1 and 3, `end` becomes 4 and the result is "a b".
// Text with no word gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    std::size_t position = 0;
    std::string_view word = next_word(text, position);
    if (word.empty()) return {};
    // The subtraction is valid because next_word returns a view into `text` itself.
    const std::size_t begin = static_cast<std::size_t>(word.data() - text.data());
    std::size_t end = begin + word.size();
    while (!(word = next_word(text, position)).empty()) {
        end = static_cast<std::size_t>(word.data() - text.data()) + word.size();
    }
    return text.substr(begin, end - begin);
}

// `position` carries the scan from one call to the next and must not start beyond text.size(), or
// the final substr throws. Ill-formed bytes count as part of a word.
std::string_view next_word(std::string_view text, std::size_t& position) {
    while (position < text.size()) {
        const auto [length, white] = white_space_at(text, position);
        if (!white) break;
        position += length;
    }
    const std::size_t begin = position;
    while (position < text.size()) {
        const auto [length, white] = white_space_at(text, position);
        if (white) break;
        position += length;
    }
    return text.substr(begin, position - begin);
}

}  // namespace zeld::text
