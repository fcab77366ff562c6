#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeld::sidecar {

// `bytes` decoded as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The length in bytes of the Unicode white-space character that starts at `at`
// in the valid UTF-8 text `text`, or 0 when there is none.
std::size_t white_space_length(std::string_view text, std::size_t at);

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace zeld::sidecar
