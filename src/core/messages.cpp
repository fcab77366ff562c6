#include "core/messages.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zeld::messages {

void print_diagnostic(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // diagnostics are best effort
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace zeld::messages
