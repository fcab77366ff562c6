#include "app/crash_hook.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "bootpage/app_config.h"
#include "core/messages.h"
#include "paths/file_names.h"
#include "platform/crash_handler.h"
#include "platform/fatal_notice.h"
#include "text/utf8.h"
#include "ui/user_interface.h"

namespace zeld::app {
namespace {

constexpr std::string_view kLeadIn = "zeld fatal failure at ";

std::atomic<bool> g_installed{false};
std::atomic<bool> g_reporting{false};
std::mutex g_install_mutex;
std::string g_crash_log;          // set once, with g_installed
std::function<void()> g_cleanup;  // set once, before other threads start

void append_to_crash_log(const char* record, std::size_t size) {
    if (g_installed.load()) platform::append_to_crash_log(record, size);
}

std::string crash_log_text() { return g_installed.load() ? g_crash_log : std::string(); }

// A box waits for the user: nothing of zeld's may keep running behind it.
void tell_the_user(std::string_view failure) {
    if (!platform::standard_error_reaches_no_one()) return;
    if (g_cleanup) g_cleanup();
    const std::string_view product = bootpage::app_config().identity.product_name;
    platform::show_fatal_notice(product, messages::fatal_notice(product, failure, crash_log_text()));
}

[[noreturn]] void report_and_terminate(const std::string& record, std::string_view failure) {
    // A second failure while one is being reported goes straight to termination.
    if (!g_reporting.exchange(true)) {
        ui::withdraw_from_desktop_at_fatal_end();
        append_to_crash_log(record.data(), record.size());
        // The default report, which runs whether or not the hook is installed.
        platform::write_to_standard_error(record.data(), record.size());
        // A program started from the desktop has nowhere to write it: the user sees it.
        tell_the_user(failure);
    }
    platform::abort_now();
}

// In the crash handler: nothing that allocates may run here.
void on_crash(const char* what) {
    if (g_reporting.exchange(true)) return;
    char record[256];
    std::size_t size = 0;
    auto append = [&](const char* text) {
        const std::size_t n = ::strnlen(text, sizeof record - size - 1);
        std::memcpy(record + size, text, n);
        size += n;
    };
    append(kLeadIn.data());
    append(what);
    append("\n");
    ui::withdraw_from_desktop_at_fatal_end();
    append_to_crash_log(record, size);
    platform::write_to_standard_error(record, size);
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
    report_and_terminate(crash_record("an unknown place", message), message);
}

}  // namespace

void set_fatal_end_cleanup(std::function<void()> cleanup) { g_cleanup = std::move(cleanup); }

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
    report_and_terminate(crash_record(place, message), message);
}

void install_crash_hook(const std::filesystem::path& data_home) {
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load() || g_reporting.load()) return;
    platform::prepare_crash_log(data_home / paths::kCrashLog);
    g_crash_log = text::path_text(data_home / paths::kCrashLog);
    platform::install_crash_handler(on_crash);
    std::set_terminate(on_terminate);
    g_installed.store(true);
}

}  // namespace zeld::app
