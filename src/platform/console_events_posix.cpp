#include "platform/console_events.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

namespace zeld::platform {
namespace {

sigset_t console_event_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void wait_for_console_events(const std::function<void()>& on_event) {
    const sigset_t set = console_event_set();
    for (;;) {
        siginfo_t info;
        if (sigwaitinfo(&set, &info) < 0) continue;  // EINTR: wait again
        on_event();
    }
}

}  // namespace

void block_console_events() {
    const sigset_t set = console_event_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::expected<void, SystemError> start_console_event_waiter(std::function<void()> on_event) {
    try {
        std::thread([on_event = std::move(on_event)] { wait_for_console_events(on_event); }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(SystemError::from_code(error.code().value()));
    }
    return {};
}

}  // namespace zeld::platform
