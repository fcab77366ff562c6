/*
 * Copies a text byte by byte and expands each '%' that two hex digits do not follow, so "100%"
 * becomes "100%25" while "%41" stays.
 */
#include "text/percent_escapes.h"

namespace zeld::text {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_escape_at(std::string_view text, std::size_t at) {
    // The bounds test comes first, so neither digit is read past the end.
    return at + 2 < text.size() && is_hex_digit(text[at + 1]) && is_hex_digit(text[at + 2]);
}

}  // namespace

std::string with_stray_percents_escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && !is_escape_at(text, at)) {
            escaped += "%25";
        } else {
            escaped += text[at];
        }
    }
    return escaped;
}

}  // namespace zeld::text
