#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "platform/console_events.h"
#include "platform/signal_stack.h"

namespace zeld::platform {
namespace {

constexpr std::array kConsoleEvents = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe that wakes the waiter; written from signal handlers.
int g_wake_fd = -1;

sigset_t console_event_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kConsoleEvents) sigaddset(&set, signal);
    return set;
}

// Some library threads (the JavaScript engine's among them) clear their signal
// mask, so an event can land on any thread: wherever it lands, the handler only
// wakes the waiter.
void on_console_event(int) {
    const int saved_errno = errno;
    const char event = 1;
    const ssize_t written = ::write(g_wake_fd, &event, 1);
    (void)written;
    errno = saved_errno;
}

std::expected<void, SystemError> install_handlers() {
    struct sigaction action {};
    action.sa_handler = on_console_event;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kConsoleEvents) {
        if (sigaction(signal, &action, nullptr) != 0) return std::unexpected(SystemError::last());
    }
    return {};
}

[[noreturn]] void wait_for_console_events(int wake_read_fd, const std::function<void()>& on_event) {
    use_alternate_signal_stack();
    // The waiter is the one thread of ours that takes the events, so that they are
    // delivered even while every other thread keeps them blocked.
    const sigset_t set = console_event_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (;;) {
        char event = 0;
        const ssize_t got = ::read(wake_read_fd, &event, 1);
        if (got == 1) on_event();
    }
}

// Without a waiter the events get the system's default handling again: nothing
// would ever take them while they stay blocked.
void restore_default_handling() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kConsoleEvents) sigaction(signal, &action, nullptr);
    const sigset_t set = console_event_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::expected<void, SystemError> start_waiter_thread(int wake_read_fd, std::function<void()> on_event) {
    try {
        std::thread([fd = wake_read_fd, on_event = std::move(on_event)] {
            wait_for_console_events(fd, on_event);
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(SystemError::from_code(error.code().value()));
    }
    return {};
}

}  // namespace

void block_console_events() {
    const sigset_t set = console_event_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::expected<void, SystemError> start_console_event_waiter(std::function<void()> on_event) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        const SystemError error = SystemError::last();
        restore_default_handling();
        return std::unexpected(error);
    }
    fcntl(wake[1], F_SETFL, O_NONBLOCK);  // a flood of events never blocks a handler
    g_wake_fd = wake[1];
    auto started = install_handlers();
    if (started) started = start_waiter_thread(wake[0], std::move(on_event));
    if (!started) {
        restore_default_handling();  // before the pipe goes: no handler writes to it any more
        g_wake_fd = -1;
        ::close(wake[0]);
        ::close(wake[1]);
    }
    return started;
}

}  // namespace zeld::platform
