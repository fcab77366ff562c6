#include "runtime.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#define ZELD_STANDIN_BUILDING
#include "standin.h"

namespace standin {

std::atomic<long> live_objects{0};

namespace {

constexpr wchar_t kLoopWindowClass[] = L"zeld.standin.loop";
constexpr UINT kRunPostedWork = WM_APP + 1;

struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
};

Journal& journal() {
    static Journal* the_journal = new Journal;  // outlives every object, never destroyed
    return *the_journal;
}

// The loop's work and the window whose messages run it.
struct Loop {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    HWND window = nullptr;
    // The thread on_bound_thread compares with; 0 until the first binding.
    DWORD thread = 0;
    std::map<UINT_PTR, std::function<void()>> repeating;  // the loop's thread only
};

Loop& loop() {
    static Loop* the_loop = new Loop;
    return *the_loop;
}

void run_one_posted() {
    std::function<void()> work;
    {
        std::lock_guard lock(loop().mutex);
        // Messages can outnumber the work, because discard_pending empties the queue but not the
        // window's messages.
        if (loop().work.empty()) return;
        work = std::move(loop().work.front());
        loop().work.pop_front();
    }
    // Run after the lock is released: the work may call post, which takes the same non-recursive
    // mutex.
    work();
}

LRESULT CALLBACK loop_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunPostedWork) {
        run_one_posted();
        return 0;
    }
    if (message == WM_TIMER) {
        const auto found = loop().repeating.find(wparam);
        if (found != loop().repeating.end()) {
            const auto work = found->second;  // it may stop itself
            work();
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Finds the module from the address of a function in it, so the window class belongs to this DLL
// and not to the executable that loaded it.
HMODULE this_module() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&loop_window_procedure), &module);
    return module;
}

}  // namespace

void record(nlohmann::json entry) {
    // Invalid UTF-8 is replaced rather than thrown on, so an odd string from the host cannot break
    // the call being recorded.
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(journal().mutex);
    journal().entries.push_back(line);
    if (const char* path = std::getenv("ZELD_STANDIN_JOURNAL"); path && *path) {
        // Opened, appended to and closed for one line, so the entries written so far survive a
        // crash of the process.
        if (FILE* file = std::fopen(path, "ab")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
}

void bind_to_current_thread() {
    Loop& the_loop = loop();
    const DWORD thread = ::GetCurrentThreadId();
    std::lock_guard lock(the_loop.mutex);
    // Binding the same thread again keeps its window; another thread gets a new window and becomes
    // the one calls must come from.
    if (the_loop.window && the_loop.thread == thread) return;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &loop_window_procedure;
    window_class.hInstance = this_module();
    window_class.lpszClassName = kLoopWindowClass;
    ::RegisterClassExW(&window_class);  // fails harmlessly when registered already
    the_loop.window = ::CreateWindowExW(0, kLoopWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        this_module(), nullptr);
    the_loop.thread = thread;
}

bool on_bound_thread(const char* method) {
    if (::GetCurrentThreadId() == loop().thread) return true;
    record({{"call", method}, {"wrong_thread", true}});
    return false;
}

void post(std::function<void()> work) {
    std::lock_guard lock(loop().mutex);
    // One message is posted for one item, and run_one_posted takes from the front, so work runs in
    // the order it was posted.
    loop().work.push_back(std::move(work));
    ::PostMessageW(loop().window, kRunPostedWork, 0, 0);
}

void repeat(UINT_PTR id, UINT interval_ms, std::function<void()> work) {
    loop().repeating[id] = std::move(work);
    ::SetTimer(loop().window, id, interval_ms, nullptr);
}

void stop_repeating(UINT_PTR id) {
    ::KillTimer(loop().window, id);
    loop().repeating.erase(id);
}

bool in_single_threaded_apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) return false;
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
}

void discard_pending() {
    // The map is emptied first, so a function released here finds no entry of its own left.
    for (auto& [id, work] : std::exchange(loop().repeating, {})) ::KillTimer(loop().window, id);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(loop().mutex);
        dropped.swap(loop().work);
    }
    // Released here, outside the lock: releasing may post again.
}

std::string utf8(const wchar_t* text) {
    if (!text || !*text) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    // The size counts the terminator because the length passed was -1: "é" needs 3 bytes, and 2
    // remain after this.
    result.resize(static_cast<std::size_t>(size) - 1);
    return result;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.resize(static_cast<std::size_t>(size) - 1);
    return result;
}

LPWSTR co_string(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

HRESULT give_string(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_string(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

int copy_out(const std::string& text, char* buffer, int size) {
    const int length = static_cast<int>(text.size());
    // Text of length 3 needs a size of at least 4. Otherwise the buffer is left untouched and the
    // length alone is returned, so a caller can ask first with a null buffer.
    if (buffer && size > length) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[length] = '\0';
    }
    return length;
}

}  // namespace standin

using standin::copy_out;

ZELD_STANDIN_API int standin_journal_size(void) {
    std::lock_guard lock(standin::journal().mutex);
    return static_cast<int>(standin::journal().entries.size());
}

ZELD_STANDIN_API int standin_journal_entry(int index, char* buffer, int size) {
    std::lock_guard lock(standin::journal().mutex);
    const auto& entries = standin::journal().entries;
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return -1;
    return copy_out(entries[static_cast<std::size_t>(index)], buffer, size);
}

ZELD_STANDIN_API void standin_clear_journal(void) {
    std::lock_guard lock(standin::journal().mutex);
    standin::journal().entries.clear();
}

ZELD_STANDIN_API long standin_live_objects(void) { return standin::live_objects.load(); }

ZELD_STANDIN_API void standin_discard_pending(void) { standin::discard_pending(); }
