#pragma once

// The read of a whole file that stops once it holds more than a limit, shared by
// the regular-file services of both platforms; each gives its own read call and
// its own error for a file that is too large. Internal to src/platform.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/system_error.h"

namespace zeld::platform {

// The content that `read_some(buffer, most)` yields (a count of bytes, 0 at the
// end, or the system error) when it is at most `limit` bytes; `too_large` once
// the recorded size or the content read exceeds it. At most one byte beyond the
// limit is read: a file of the system's own may record no size, and a file may
// grow while being read.
template <typename ReadSome>
std::expected<std::string, SystemError> read_bounded(std::uint64_t recorded_size, std::size_t limit,
                                                     const SystemError& too_large, ReadSome read_some) {
    if (recorded_size > limit) return std::unexpected(too_large);
    std::string content;
    char buffer[8192];
    for (;;) {
        const std::size_t wanted = std::min(sizeof buffer, limit - content.size() + 1);
        const std::expected<std::size_t, SystemError> count = read_some(buffer, wanted);
        if (!count) return std::unexpected(count.error());
        if (*count == 0) return content;
        content.append(buffer, *count);
        if (content.size() > limit) return std::unexpected(too_large);
    }
}

}  // namespace zeld::platform
