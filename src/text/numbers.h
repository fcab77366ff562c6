#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace zeld::text {

// The whole of `text` as a number of type T in `base`: nothing when it is empty,
// holds anything else (a sign where T has none, a space) or does not fit T.
template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace zeld::text
