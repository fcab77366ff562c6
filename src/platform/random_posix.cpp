/*
 * Fills a span with random bytes through getrandom, asking again for the rest after a short result
 * or an interrupting signal; an empty span makes no call.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace zeld::platform {

std::expected<void, SystemError> fill_random(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SystemError::last());
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace zeld::platform
