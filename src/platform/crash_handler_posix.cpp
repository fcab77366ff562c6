#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/crash_handler.h"

namespace zeld::platform {
namespace {

// SIGTRAP among them: GLib's g_error and WebKit's own checks end the process with a
// breakpoint trap.
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Prepared before any crash, so that the handler only makes system calls that are
// safe there.
constexpr std::size_t kPathCapacity = 4096;
char g_logs_dir[kPathCapacity] = {};
char g_crash_log[kPathCapacity] = {};
void (*g_on_crash)(const char*) = nullptr;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Creates `dir` and its missing parents using only mkdir on a copy of the path.
void make_dirs_signal_safe(const char* dir) {
    char buffer[kPathCapacity];
    const std::size_t length = ::strnlen(dir, kPathCapacity - 1);
    ::memcpy(buffer, dir, length);
    buffer[length] = '\0';
    for (std::size_t i = 1; i <= length; ++i) {
        if (buffer[i] == '/' || buffer[i] == '\0') {
            const char saved = buffer[i];
            buffer[i] = '\0';
            ::mkdir(buffer, 0755);
            buffer[i] = saved;
        }
    }
}

void copy_path(char (&target)[kPathCapacity], const std::filesystem::path& path) {
    const std::string text = path.string();
    const std::size_t n = std::min(text.size(), kPathCapacity - 1);
    ::memcpy(target, text.data(), n);
    target[n] = '\0';
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
            return "signal SIGSEGV";
        case SIGBUS:
            return "signal SIGBUS";
        case SIGILL:
            return "signal SIGILL";
        case SIGFPE:
            return "signal SIGFPE";
        case SIGABRT:
            return "signal SIGABRT";
        case SIGTRAP:
            return "signal SIGTRAP";
        default:
            return "a fatal signal";
    }
}

void on_crash_signal(int signal_number) {
    if (g_on_crash) g_on_crash(signal_name(signal_number));
    std::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void prepare_crash_log(const std::filesystem::path& crash_log) {
    copy_path(g_logs_dir, crash_log.parent_path());
    copy_path(g_crash_log, crash_log);
}

void append_to_crash_log(const char* record, std::size_t size) {
    if (g_crash_log[0] == '\0') return;
    make_dirs_signal_safe(g_logs_dir);
    // Never waits on (or writes into) a pipe or device put in the log's place,
    // nor writes through a link there.
    const int fd = ::open(
        g_crash_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) write_all(fd, record, size);
    ::close(fd);
}

void write_to_standard_error(const char* data, std::size_t size) { write_all(STDERR_FILENO, data, size); }

void install_crash_handler(void (*on_crash)(const char* what)) {
    g_on_crash = on_crash;
    struct sigaction action {};
    action.sa_handler = on_crash_signal;
    sigemptyset(&action.sa_mask);
    // On the thread's alternate stack: a stack overflow leaves no room on its own.
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (const int signal_number : kCrashSignals) ::sigaction(signal_number, &action, nullptr);
}

void abort_now() {
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace zeld::platform
