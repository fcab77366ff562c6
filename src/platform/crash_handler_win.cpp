#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/crash_handler.h"

namespace zeld::platform {
namespace {

// Prepared before any crash, so that the handler only makes system calls.
constexpr std::size_t kPathCapacity = 4096;
wchar_t g_logs_dir[kPathCapacity] = {};
wchar_t g_crash_log[kPathCapacity] = {};
void (*g_on_crash)(const char*) = nullptr;

void copy_path(wchar_t (&target)[kPathCapacity], const std::filesystem::path& path) {
    const std::wstring text = path.wstring();
    const std::size_t n = std::min(text.size(), kPathCapacity - 1);
    std::wmemcpy(target, text.data(), n);
    target[n] = L'\0';
}

void write_all(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

// Creates `dir` and its missing parents on a copy of the path, each prefix
// ending before a separator in turn: from the first one, since a relative path
// has no drive to skip. Prefixes that are no folder (a drive "C:", a root "\\")
// simply fail.
void make_dirs(const wchar_t* dir) {
    wchar_t buffer[kPathCapacity];
    const std::size_t length = ::wcsnlen(dir, kPathCapacity - 1);
    std::wmemcpy(buffer, dir, length);
    buffer[length] = L'\0';
    for (std::size_t i = 1; i <= length; ++i) {
        if (buffer[i] == L'\\' || buffer[i] == L'/' || buffer[i] == L'\0') {
            const wchar_t saved = buffer[i];
            buffer[i] = L'\0';
            ::CreateDirectoryW(buffer, nullptr);
            buffer[i] = saved;
        }
    }
}

// "exception 0x" and the code in hexadecimal, built without allocating.
void exception_name(DWORD code, char (&name)[32]) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr char kLead[] = "exception 0x";
    std::size_t size = sizeof kLead - 1;
    std::memcpy(name, kLead, size);
    for (int shift = 28; shift >= 0; shift -= 4) name[size++] = kDigits[(code >> shift) & 0xF];
    name[size] = '\0';
}

// The C runtime's abort() raises SIGABRT, then ends the process without an
// exception the filter below would see.
void on_abort_signal(int) {
    if (g_on_crash) g_on_crash("signal SIGABRT");
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    if (g_on_crash) {
        char name[32];
        exception_name(
            exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 0, name);
        g_on_crash(name);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void prepare_crash_log(const std::filesystem::path& crash_log) {
    copy_path(g_logs_dir, crash_log.parent_path());
    copy_path(g_crash_log, crash_log);
}

void append_to_crash_log(const char* record, std::size_t size) {
    if (g_crash_log[0] == L'\0') return;
    make_dirs(g_logs_dir);
    // A link (or any reparse point) in the log's place is opened itself, never
    // what it names, and then not written.
    HANDLE file = ::CreateFileW(g_crash_log, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain_file = ::GetFileType(file) == FILE_TYPE_DISK &&
                            ::GetFileInformationByHandle(file, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (plain_file) write_all(file, record, size);
    ::CloseHandle(file);
}

void write_to_standard_error(const char* data, std::size_t size) {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) write_all(error, data, size);
}

void install_crash_handler(void (*on_crash)(const char* what)) {
    g_on_crash = on_crash;
    ::SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort_signal);
}

void abort_now() {
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace zeld::platform
