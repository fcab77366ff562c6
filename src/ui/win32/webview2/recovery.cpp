/*
 * Supports making the web view again after a failure: it words the failure, decides whether and
 * when to try again, and runs work later from the message loop. Delayed work is kept in a map
 * under its timer's id until the timer fires, which happens on the thread that set it.
 */
#include "ui/win32/webview2/recovery.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "core/messages.h"
#include "platform/windows_support_win.h"

namespace zeld::ui::win32 {
namespace {

std::string code_of(HRESULT result) {
    char code[32];
    // The cast matches %lX and shows the result unsigned: E_ACCESSDENIED gives " (HRESULT
    // 0x80070005)".
    std::snprintf(code, sizeof code, " (HRESULT 0x%08lX)", static_cast<unsigned long>(result));
    return code;
}

std::string profile_blocked(std::string_view cause, const std::filesystem::path& profile) {
    return std::string(messages::kWebView2ProfileBlockedPrefix) + std::string(cause) + ": " +
           platform::win::to_utf8(profile.wstring());
}

// The loop's pending work by timer id (the user-interface thread only).
std::map<UINT_PTR, std::function<void()>>& timed_work() {
    // Allocated once and never destroyed, so it stays usable while other statics are torn down at
    // exit.
    static auto* work = new std::map<UINT_PTR, std::function<void()>>;
    return *work;
}

void CALLBACK run_timed_work(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    const auto found = timed_work().find(id);
    if (found == timed_work().end()) return;
    // The work is moved out and its entry erased before it runs, because it may itself call
    // run_from_loop and change the map, or run a modal loop that fires other timers.
    auto work = std::move(found->second);
    timed_work().erase(found);
    work();
}

}  // namespace

std::string creation_failure(HRESULT result, const std::filesystem::path& profile) {
    std::string text;
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        text = messages::kWebView2RuntimeMissingPrefix;
    } else if (result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)) {
        text = std::string(messages::kWebView2RuntimeMissingPrefix) +
               std::string(messages::kWebView2RuntimeUninstalled);
    } else if (result == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) {
        text = profile_blocked(messages::kWebView2ProfileFileInTheWay, profile);
    } else if (result == E_ACCESSDENIED) {
        text = profile_blocked(messages::kWebView2ProfileAccessDenied, profile);
    } else if (result == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) {
        text = messages::kWebView2TooManyVersions;
    } else if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
        text = messages::kWebView2ProfileInUse;
    } else {
        text = messages::kWebView2CreateFailedPrefix;
    }
    return text + code_of(result);
}

bool worth_another_attempt(HRESULT result) { return result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

std::optional<std::chrono::milliseconds> RecreationAttempts::next_after(HRESULT result) {
    // A first creation never called begin(), so its failure gets no retry. Resetting the count
    // also ends the re-creation, so underway() is false afterwards.
    if (!underway() || !worth_another_attempt(result) || attempts_ >= kLimit) {
        attempts_ = 0;
        return std::nullopt;
    }
    // The count is used before it grows: after begin() sets 1, failures give 250, 500 and 750 ms,
    // and the fourth gives none.
    return kFirstDelay * attempts_++;
}

void run_from_loop(std::chrono::milliseconds delay, std::function<void()> work) {
    // With no window, Windows ignores the id passed in and returns a new one, which becomes the
    // map key. The timer would repeat, so the callback kills it first.
    const UINT_PTR id = ::SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), &run_timed_work);
    if (id != 0) timed_work()[id] = std::move(work);
}

}  // namespace zeld::ui::win32
