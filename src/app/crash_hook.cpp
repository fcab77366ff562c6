#include "app/crash_hook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "paths/file_names.h"

namespace zeld::app {
namespace {

constexpr std::string_view kLeadIn = "zeld fatal failure at ";
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the hook needs is prepared when it is installed, so that the signal
// handler only has to make system calls that are safe there.
constexpr std::size_t kPathCapacity = 4096;
char g_logs_dir[kPathCapacity] = {};
char g_crash_log[kPathCapacity] = {};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_reporting{false};
std::mutex g_install_mutex;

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

void append_to_crash_log(const char* record, std::size_t size) {
    if (!g_installed.load()) return;
    make_dirs_signal_safe(g_logs_dir);
    // Readable by the user only; never waits on (or writes into) a pipe or device
    // put in the log's place.
    const int fd =
        ::open(g_crash_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) write_all(fd, record, size);
    ::close(fd);
}

// The default report, which runs whether or not the hook is installed.
void write_default_report(const char* record, std::size_t size) { write_all(STDERR_FILENO, record, size); }

[[noreturn]] void terminate_now() {
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

[[noreturn]] void report_and_terminate(const std::string& record) {
    // A second failure while one is being reported goes straight to termination.
    if (!g_reporting.exchange(true)) {
        append_to_crash_log(record.data(), record.size());
        write_default_report(record.data(), record.size());
    }
    terminate_now();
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
        default:
            return "a fatal signal";
    }
}

void on_crash_signal(int signal_number) {
    if (!g_reporting.exchange(true)) {
        // Built by hand: nothing that allocates may run here.
        char record[256];
        std::size_t size = 0;
        auto append = [&](const char* text) {
            const std::size_t n = ::strnlen(text, sizeof record - size - 1);
            ::memcpy(record + size, text, n);
            size += n;
        };
        append(kLeadIn.data());
        append(signal_name(signal_number));
        append("\n");
        append_to_crash_log(record, size);
        write_default_report(record, size);
    }
    std::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void on_terminate() {
    std::string message = "uncaught exception";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            message += ": ";
            message += error.what();
        } catch (...) {
        }
    }
    report_and_terminate(crash_record("an unknown place", message));
}

void copy_path(char (&target)[kPathCapacity], const std::filesystem::path& path) {
    const std::string text = path.string();
    const std::size_t n = std::min(text.size(), kPathCapacity - 1);
    ::memcpy(target, text.data(), n);
    target[n] = '\0';
}

}  // namespace

std::string crash_record(std::string_view place, std::string_view message) {
    std::string record(kLeadIn);
    record += place;
    if (!message.empty()) {
        record += ":\n";
        record += message;
    }
    record += '\n';
    return record;
}

void report_fatal_failure(std::string_view message, const std::source_location& where) {
    const std::string place = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                              std::to_string(where.column());
    report_and_terminate(crash_record(place, message));
}

void install_crash_hook(const std::filesystem::path& data_home) {
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load() || g_reporting.load()) return;
    const auto crash_log = data_home / paths::kCrashLog;
    copy_path(g_logs_dir, crash_log.parent_path());
    copy_path(g_crash_log, crash_log);

    struct sigaction action {};
    action.sa_handler = on_crash_signal;
    sigemptyset(&action.sa_mask);
    // On the thread's alternate stack: a stack overflow leaves no room on its own.
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (const int signal_number : kCrashSignals) ::sigaction(signal_number, &action, nullptr);
    std::set_terminate(on_terminate);
    g_installed.store(true);
}

}  // namespace zeld::app
