#include "ui/win32/tray_icon.h"

#include <commctrl.h>
#include <windowsx.h>

#include <atomic>
#include <iterator>

#include "core/messages.h"
#include "core/tray_menu.h"
#include "platform/windows_support_win.h"

namespace zeld::ui::win32 {
namespace {

constexpr wchar_t kTrayWindowClassName[] = L"zeld.tray";
// Menu commands start at 1: 0 is what a dismissed menu reports.
constexpr UINT kFirstMenuCommand = 1;

// The window of the icon on the task bar, for its removal at a fatal end.
std::atomic<HWND> g_icon_window{nullptr};

void delete_icon(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kTrayIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
}

// The application icon at the size the notification area draws for the
// system's DPI (LoadIconMetric, common controls 6, scaling down from the best
// image); the small icon size where that function is missing.
OwnedIcon load_tray_icon(HINSTANCE instance) {
    using LoadIconMetricFunction = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, HICON*);
    static const auto load_icon_metric =
        platform::win::system_function<LoadIconMetricFunction>(L"comctl32.dll", "LoadIconMetric");
    HICON icon = nullptr;
    if (load_icon_metric &&
        SUCCEEDED(load_icon_metric(instance, MAKEINTRESOURCEW(kApplicationIconId), LIM_SMALL, &icon)))
        return OwnedIcon(icon);
    return load_application_icon(instance, ::GetSystemMetrics(SM_CXSMICON));
}

}  // namespace

void withdraw_tray_icon_at_fatal_end() noexcept {
    if (const HWND window = g_icon_window.exchange(nullptr)) delete_icon(window);
}

UINT tray_menu_command(std::size_t index) { return kFirstMenuCommand + static_cast<UINT>(index); }

std::optional<std::string_view> tray_menu_id(UINT command) {
    if (command < kFirstMenuCommand) return std::nullopt;
    const std::size_t index = command - kFirstMenuCommand;
    if (index >= std::size(core::kTrayMenu) || core::kTrayMenu[index].id.empty()) return std::nullopt;
    return core::kTrayMenu[index].id;
}

std::expected<HMENU, std::string> build_tray_menu() {
    const HMENU menu = ::CreatePopupMenu();
    if (!menu) return std::unexpected(std::string(messages::kCreateTrayMenuFailed));
    for (std::size_t index = 0; index < std::size(core::kTrayMenu); ++index) {
        const core::TrayMenuItem& item = core::kTrayMenu[index];
        const bool appended = item.id.empty() ? ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)
                                              : ::AppendMenuW(menu, MF_STRING, tray_menu_command(index),
                                                              platform::win::to_wide(item.label).c_str());
        if (!appended) {
            ::DestroyMenu(menu);
            return std::unexpected(std::string(messages::kCreateTrayMenuFailed));
        }
    }
    return menu;
}

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(HINSTANCE instance,
                                                                       TrayHandlers handlers) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &TrayIcon::procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kTrayWindowClassName;
    if (auto registered = register_window_class(window_class); !registered) {
        return std::unexpected(registered.error());
    }
    std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(handlers)));
    auto menu = build_tray_menu();
    if (!menu) return std::unexpected(menu.error());
    tray->menu_ = *menu;
    tray->icon_ = load_tray_icon(instance);
    if (!tray->icon_) return std::unexpected(std::string(messages::kMissingWindowIcon));
    // A hidden top-level window, not a message-only one: only top-level windows
    // receive the task bar's broadcast when it restarts.
    const HWND window = ::CreateWindowExW(0, kTrayWindowClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                          nullptr, instance, tray.get());
    if (!window) return std::unexpected(std::string(messages::kCreateTrayIconFailed));
    tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // An elevated process would otherwise not receive the broadcast.
    ::ChangeWindowMessageFilterEx(window, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    // Without a task bar yet (an early start at logon) the icon is added when the
    // task bar announces itself.
    tray->add_icon();
    return tray;
}

TrayIcon::~TrayIcon() {
    if (window_) {
        g_icon_window.store(nullptr);
        delete_icon(window_);
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    if (menu_) ::DestroyMenu(menu_);
}

NOTIFYICONDATAW TrayIcon::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kTrayIconId;
    return data;
}

// The icon without tooltip (no NIF_TIP), with version 4 events: the event in
// the low word of the message's lParam, the anchor point in wParam.
bool TrayIcon::add_icon() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon_.get();
    shown_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (!shown_) return false;
    g_icon_window.store(window_);
    data.uVersion = NOTIFYICON_VERSION_4;
    return ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
}

LRESULT CALLBACK TrayIcon::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    TrayIcon* tray = window_owner<TrayIcon>(window, message, lparam);
    if (message == WM_NCCREATE && tray) tray->window_ = window;
    if (!tray || tray->window_ != window) return ::DefWindowProcW(window, message, wparam, lparam);
    return tray->handle_message(message, wparam, lparam);
}

LRESULT TrayIcon::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kTrayCallbackMessage) {
        handle_icon_event(LOWORD(lparam), wparam);
        return 0;
    }
    if (message == WM_COMMAND) {
        const auto id = tray_menu_id(LOWORD(wparam));
        if (id && handlers_.on_menu_choice) handlers_.on_menu_choice(*id);
        return 0;
    }
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        add_icon();  // the restarted task bar has lost every icon
        return 0;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

// Left button released, or the icon selected (NIN_SELECT; NIN_KEYSELECT from
// the keyboard, Enter or Space on the focused icon): the left-click handler.
// The context menu event (the right button released, or the menu key) opens the
// menu at the anchor point. Every other pointer event is ignored.
void TrayIcon::handle_icon_event(UINT event, WPARAM anchor) {
    if (event == WM_LBUTTONUP || event == NIN_SELECT || event == NIN_KEYSELECT) {
        if (handlers_.on_left_click) handlers_.on_left_click();
    } else if (event == WM_CONTEXTMENU) {
        open_menu({GET_X_LPARAM(anchor), GET_Y_LPARAM(anchor)});
    }
}

void TrayIcon::open_menu(POINT at) {
    // The menu closes on a click elsewhere only while its owner is in the
    // foreground; the posted message lets the next menu open at once.
    ::SetForegroundWindow(window_);
    const UINT alignment = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    ::TrackPopupMenuEx(menu_, alignment | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window_, nullptr);
    ::PostMessageW(window_, WM_NULL, 0, 0);
}

}  // namespace zeld::ui::win32
