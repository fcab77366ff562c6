/*
 * Turns a configuration entry into a top-level Win32 window and passes its events to the owner's
 * handlers. Creation hands the object to Windows as the window's parameter, so the static
 * procedure can find it again and forward messages to handle_message. Sizes stay in logical pixels
 * and are converted with the window's current DPI whenever an outer size is needed. Two file-level
 * atomics let another thread hide the window at a fatal end without touching the object.
 */
#include "ui/win32/main_window.h"

#include <algorithm>
#include <utility>

#include "core/messages.h"
#include "platform/windows_support_win.h"

namespace zeld::ui::win32 {
namespace {

constexpr wchar_t kWindowClassName[] = L"zeld.main";
constexpr int kDefaultDpi = USER_DEFAULT_SCREEN_DPI;

// Used both to create the window and to compute its frame in outer_size, so the two must agree on
// the style.
DWORD window_style(const WindowSettings& settings) {
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!settings.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!settings.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!settings.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    return style;
}

// GetDpiForWindow gives 0 for an invalid window; the default keeps sizes from being scaled to
// nothing.
UINT dpi_of(HWND window) {
    const UINT dpi = ::GetDpiForWindow(window);
    return dpi == 0 ? kDefaultDpi : dpi;
}

// MulDiv rounds to the nearest pixel and cannot overflow midway: 800 logical pixels at 144 DPI
// give 800 * 144 / 96 = 1200.
int scaled(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), kDefaultDpi); }

std::atomic<HWND> g_main_window{nullptr};
std::atomic<bool> g_withdrawn{false};

}  // namespace

void withdraw_main_window_at_fatal_end() noexcept {
    // Stored before the window is read, while create publishes the window before show reads the
    // flag: whichever thread comes first, either the window is hidden here or that show does
    // nothing.
    g_withdrawn.store(true);
    // Asynchronous: the window's own thread may be the one that failed.
    if (const HWND window = g_main_window.load()) ::ShowWindowAsync(window, SW_HIDE);
}

bool withdrawn_at_fatal_end() noexcept { return g_withdrawn.load(); }

WindowSettings window_settings(const bootpage::WindowEntry& entry) {
    return {.label = platform::win::to_wide(entry.label),
            .title = platform::win::to_wide(entry.title),
            .width = entry.width,
            .height = entry.height,
            .min_width = entry.min_width,
            .min_height = entry.min_height,
            .resizable = entry.resizable,
            .maximizable = entry.maximizable,
            .minimizable = entry.minimizable,
            .visible = entry.visible};
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(HINSTANCE instance,
                                                                           WindowSettings settings) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &MainWindow::procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour used as a class brush is passed as its index plus one.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClassName;
    if (auto registered = register_window_class(window_class); !registered) {
        return std::unexpected(registered.error());
    }
    // Copied before the settings are moved into the object, for the failure message below.
    const std::string label = platform::win::to_utf8(settings.label);
    std::unique_ptr<MainWindow> main(new MainWindow(std::move(settings)));
    // Created hidden and at a default size, since the DPI is known only once the window exists;
    // centre_on_work_area then sets the real size.
    const HWND window = ::CreateWindowExW(
        0, kWindowClassName, main->settings_.title.c_str(), window_style(main->settings_), CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, main.get());
    if (!window) return std::unexpected(messages::with_prefix(messages::kCreateWindowFailedPrefix, label));
    g_main_window.store(window);
    main->set_icons(instance);
    // Returning here destroys the object, and with it the window already created.
    if (!main->big_icon_ || !main->small_icon_)
        return std::unexpected(std::string(messages::kMissingWindowIcon));
    main->centre_on_work_area();
    if (main->settings_.visible) main->show();
    return main;
}

MainWindow::~MainWindow() {
    HWND expected = window_;
    // Clears the global only while it still names this window, so another window's entry survives.
    g_main_window.compare_exchange_strong(expected, nullptr);
    if (window_) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

void MainWindow::show() {
    if (withdrawn_at_fatal_end()) return;
    // Only when minimised, because SW_RESTORE would also shrink a maximised window.
    if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
}

void MainWindow::hide() { ::ShowWindow(window_, SW_HIDE); }

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    MainWindow* main = window_owner<MainWindow>(window, message, lparam);
    // WM_NCCREATE arrives while CreateWindowExW is still running, so the handle must be stored
    // here for the messages that follow during creation.
    if (message == WM_NCCREATE && main) main->window_ = window;
    if (!main || main->window_ != window) return ::DefWindowProcW(window, message, wparam, lparam);
    return main->handle_message(message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        // Answered without the default handling, which would destroy the window.
        case WM_CLOSE:
            if (handlers_.on_close) {
                handlers_.on_close();
            } else {
                hide();
            }
            return 0;
        // A log-off or shutdown may go ahead; once it does, the process is
        // ended after WM_ENDSESSION returns, so the handler finishes first.
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // A zero wparam means the session is not ending after all.
            if (wparam && handlers_.on_session_end) handlers_.on_session_end();
            return 0;
        case WM_SIZE:
            if (handlers_.on_resized) handlers_.on_resized();
            return 0;
        case WM_MOVE:
            if (handlers_.on_moved) handlers_.on_moved();
            return 0;
        // After every show, hide, minimise and restore (the default sends
        // WM_SIZE and WM_MOVE).
        case WM_WINDOWPOSCHANGED: {
            // Run first, so on_resized and on_moved are called before on_seen_changed.
            const LRESULT result = ::DefWindowProcW(window_, message, wparam, lparam);
            const bool seen = ::IsWindowVisible(window_) && !::IsIconic(window_);
            // The exchange records the new state and yields the old one, so a plain move or resize
            // reports nothing.
            if (seen != std::exchange(seen_, seen) && handlers_.on_seen_changed)
                handlers_.on_seen_changed(seen);
            return result;
        }
        // The default gives the window itself the keyboard focus; the owner then
        // hands it on.
        case WM_ACTIVATE: {
            const LRESULT result = ::DefWindowProcW(window_, message, wparam, lparam);
            // The high word is non-zero when the window is activated while minimised.
            const bool activated = LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0;
            if (activated && handlers_.on_activated) handlers_.on_activated();
            return result;
        }
        case WM_GETMINMAXINFO: {
            // Windows expects the outer size here, so the minimum client size gets its frame added
            // at the current DPI.
            const SIZE minimum = outer_size(settings_.min_width, settings_.min_height);
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {minimum.cx, minimum.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // Windows proposes this rectangle for the new DPI.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        default:
            return ::DefWindowProcW(window_, message, wparam, lparam);
    }
}

SIZE MainWindow::outer_size(int inner_width, int inner_height) const {
    const UINT dpi = dpi_of(window_);
    // The adjustment moves left and top below zero, so the size is the difference of the edges.
    RECT frame{0, 0, scaled(inner_width, dpi), scaled(inner_height, dpi)};
    ::AdjustWindowRectExForDpi(&frame, window_style(settings_), FALSE, 0, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

void MainWindow::set_icons(HINSTANCE instance) {
    const UINT dpi = dpi_of(window_);
    // The members keep the icons alive, as WM_SETICON does not take ownership.
    big_icon_ = load_application_icon(instance, ::GetSystemMetricsForDpi(SM_CXICON, dpi));
    small_icon_ = load_application_icon(instance, ::GetSystemMetricsForDpi(SM_CXSMICON, dpi));
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
}

// Centred on the work area (the monitor without the task bar); a window larger
// than the work area keeps its title bar on the screen.
void MainWindow::centre_on_work_area() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // On failure the window keeps its default place and size.
    if (!::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
    const RECT& work = monitor.rcWork;
    const SIZE size = outer_size(settings_.width, settings_.height);
    // On a work area 1920 wide starting at 0, a 1000 wide window lands at 460; a 2000 wide one
    // would give -40 and is held at 0.
    const int x = work.left + std::max(0L, (work.right - work.left - size.cx) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - size.cy) / 2);
    ::SetWindowPos(window_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace zeld::ui::win32
