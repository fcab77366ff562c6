#include "app/fatal.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace zeld::app {

void fatal(std::string_view message, std::source_location where) {
    (void)where;
    const std::string line = std::string(message) + "\n";
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace zeld::app
