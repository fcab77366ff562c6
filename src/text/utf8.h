#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zeld::text {

// U+FFFD, which stands for what cannot be shown as text.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// One code point of UTF-8 text and the bytes it takes there.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

// The well-formed code point that starts at `at`; nothing when the bytes there
// are not one (or `at` is past the end).
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t at);

// `bytes` as UTF-8 text, each maximal ill-formed subpart replaced by U+FFFD (the
// replacement rule of the WHATWG Encoding Standard). Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// UTF-16 code units as UTF-8 text, each unpaired surrogate replaced by U+FFFD.
std::string decode_utf16_lossy(std::u16string_view units);

// A path as text for messages and files, whatever the platform's native path
// encoding is: its bytes (or UTF-16 code units) decoded with replacement. Never
// fails, unlike the standard library's conversions.
std::string path_text(const std::filesystem::path& path);
// A path from UTF-8 text (an environment value, a JSON string), whatever the
// platform's native path encoding is.
std::filesystem::path path_from_text(std::string_view text);

// The length in bytes of the Unicode white-space character that starts at `at`,
// or 0 when none does.
std::size_t white_space_length(std::string_view text, std::size_t at);

// Splitting and trimming at Unicode white space, on well-formed UTF-8 text.
std::string_view trim_white_space(std::string_view text);
// The next run of non-white-space text at or after `position`, which is moved past
// it; empty when none is left.
std::string_view next_word(std::string_view text, std::size_t& position);

}  // namespace zeld::text
