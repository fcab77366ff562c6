#include "ui/win32/ui_thread.h"

#include <utility>

#include "core/messages.h"
#include "ui/win32/window_class.h"

namespace zeld::ui::win32 {
namespace {

constexpr wchar_t kDispatcherClassName[] = L"zeld.dispatcher";
// Sent to the dispatcher window: the loop has started; work is queued.
constexpr UINT kLoopStartedMessage = WM_APP + 10;
constexpr UINT kQueuedWorkMessage = WM_APP + 11;

}  // namespace

bool UiThread::in_use() const {
    std::lock_guard lock(mutex_);
    return ui_thread_ != 0;
}

std::expected<void, std::string> UiThread::open(std::function<void()> started) {
    auto dispatcher = create_dispatcher();
    if (!dispatcher) return std::unexpected(dispatcher.error());
    started_ = std::move(started);
    quitting_ = false;
    {
        std::lock_guard lock(mutex_);
        ui_thread_ = ::GetCurrentThreadId();
        dispatcher_ = *dispatcher;
        running_ = true;
    }
    ::PostMessageW(*dispatcher, kLoopStartedMessage, 0, 0);
    return {};
}

// A message-only window: it receives the posted wake-ups, also while a menu or
// a window move runs a modal loop of its own.
std::expected<HWND, std::string> UiThread::create_dispatcher() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &UiThread::dispatcher_procedure;
    window_class.hInstance = instance_;
    window_class.lpszClassName = kDispatcherClassName;
    if (auto registered = register_window_class(window_class); !registered) {
        return std::unexpected(registered.error());
    }
    const HWND window = ::CreateWindowExW(0, kDispatcherClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          instance_, this);
    if (!window) return std::unexpected(std::string(messages::kCreateMessageWindowFailed));
    return window;
}

int UiThread::run() {
    MSG message{};
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got == -1) return 1;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Destroyed here, outside the lock: whoever waits for them learns that the loop
// is gone.
void UiThread::stop_taking_work() {
    std::deque<std::move_only_function<void()>> dropped;
    std::lock_guard lock(mutex_);
    running_ = false;
    wake_posted_ = false;
    dropped.swap(queue_);
}

void UiThread::close() {
    if (dispatcher_) ::DestroyWindow(dispatcher_);  // written on this thread only
    {
        std::lock_guard lock(mutex_);
        ui_thread_ = 0;
        dispatcher_ = nullptr;
    }
    started_ = {};
}

LRESULT CALLBACK UiThread::dispatcher_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* loop = window_owner<UiThread>(window, message, lparam);
    if (loop && message == kLoopStartedMessage) {
        if (loop->started_) loop->started_();
        return 0;
    }
    if (loop && message == kQueuedWorkMessage) {
        loop->run_queued_work();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

bool UiThread::is_ui_thread() const {
    std::lock_guard lock(mutex_);
    return ui_thread_ != 0 && ui_thread_ == ::GetCurrentThreadId();
}

bool UiThread::post(std::move_only_function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    // One wake-up stands for the whole queue, so the thread's message queue never
    // fills up however much is posted.
    if (!wake_posted_) {
        if (!::PostMessageW(dispatcher_, kQueuedWorkMessage, 0, 0)) return false;
        wake_posted_ = true;
    }
    queue_.push_back(std::move(work));
    return true;
}

// One piece at a time, each outside the lock (it may post more); after quit
// the rest stays queued and is dropped with the loop.
void UiThread::run_queued_work() {
    for (;;) {
        std::move_only_function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || quitting_) {
                wake_posted_ = false;
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void UiThread::quit() {
    quitting_ = true;
    ::PostQuitMessage(0);
}

}  // namespace zeld::ui::win32
