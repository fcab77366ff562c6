#pragma once

// What the Win32 window of the shell and its tray window share: registering a
// window class once per process, and the object behind a window handle.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <type_traits>

namespace zeld::ui::win32 {

// Registers `window_class`; a class already registered by this module is fine.
std::expected<void, std::string> register_window_class(const WNDCLASSEXW& window_class);

// Keeps the object created with the window (CreateWindowExW's last argument) in
// the window's user data at WM_NCCREATE, and returns it for every later message.
// Messages sent before WM_NCCREATE (WM_GETMINMAXINFO among them) get null.
template <typename Owner>
Owner* window_owner(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* owner = static_cast<Owner*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
        return owner;
    }
    return reinterpret_cast<Owner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

struct IconDeleter {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The resource id of the application icon group.
inline constexpr WORD kApplicationIconId = 32512;

// The application icon (icon group 32512 of the executable's resources) at
// `size` pixels, the best fitting image of the group; null when missing.
OwnedIcon load_application_icon(HINSTANCE instance, int size);

}  // namespace zeld::ui::win32
