#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zeld::platform {

// An address as the system's URL parser sees it: lower-case scheme and host; the
// port only when one is written.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
};

// The failure text for an address the parser gives no reason for.
inline constexpr std::string_view kInvalidUrl = "invalid URL";

// Parses an absolute URL; the failure is the parser's text. An address with a
// NUL inside is refused.
std::expected<ParsedUrl, std::string> parse_url(const std::string& text);

}  // namespace zeld::platform
