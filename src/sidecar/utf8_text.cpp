/*
 * Decodes, checks and trims UTF-8 by stepping through a view one sequence at a time. The forward
 * walks ask sequence_at for the length and validity of the bytes at an offset and move on by that
 * length, which is at least 1, so they end on malformed input too. Trimming tests decoded code
 * points and also walks backwards from the end. The trimmed result is a view into the caller's
 * buffer, so that buffer must outlive it.
 */
#include "sidecar/utf8_text.h"

#include <array>
#include <cstdint>

namespace zeld::sidecar {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct SequenceRule {
    std::size_t length;        // 0: not a lead byte
    unsigned char low = 0x80;  // range of the second byte
    unsigned char high = 0xBF;
};

// The narrowed second-byte ranges shut out overlong forms (after E0 and F0), surrogates (after ED)
// and values above U+10FFFF (after F4). The test for ED must stay ahead of the E1 to EF range that
// contains it. Lone continuation bytes, C0, C1 and F5 to FF fall through to length 0.
SequenceRule rule_for(unsigned char lead) {
    if (lead < 0x80) return {1};
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0};
}

// How many bytes from `at` form a valid sequence (full length) or the maximal
// invalid prefix of one (at least 1, shorter than the full length).
std::size_t sequence_at(std::string_view bytes, std::size_t at, bool& valid) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const SequenceRule rule = rule_for(lead);
    if (rule.length == 0) {
        valid = false;
        return 1;
    }
    // For E2 82 41 the loop stops at 41 with taken at 2: those two bytes form one invalid prefix,
    // and 41 is read afresh as "A".
    std::size_t taken = 1;
    while (taken < rule.length && at + taken < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[at + taken]);
        const unsigned char low = taken == 1 ? rule.low : 0x80;
        const unsigned char high = taken == 1 ? rule.high : 0xBF;
        if (next < low || next > high) break;
        ++taken;
    }
    valid = taken == rule.length;
    return taken;
}

// Checks neither bounds nor bit patterns, so `length` must come from a sequence_at call that
// reported valid. E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                   (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The start of the character that ends at `end` (exclusive) in valid UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // `end` must be above 0 or the subtraction wraps; trim_white_space ensures it by looping only
    // while end > begin.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    // Only a first guess: one bad byte becomes three, so the result can outgrow the input.
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        bool valid = false;
        const std::size_t length = sequence_at(bytes, at, valid);
        if (valid) {
            text.append(bytes.substr(at, length));
        } else {
            text.append(kReplacement);
        }
        at += length;
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        bool valid = false;
        at += sequence_at(bytes, at, valid);
        if (!valid) return false;
    }
    return true;
}

std::size_t white_space_length(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    bool valid = false;
    const std::size_t length = sequence_at(text, at, valid);
    if (!valid) return 0;
    return is_white_space(code_point_at(text, at, length)) ? length : 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (const std::size_t length = white_space_length(text, begin)) begin += length;
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        if (white_space_length(text, start) != end - start) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace zeld::sidecar
