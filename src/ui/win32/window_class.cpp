/*
 * Registers window classes and loads the application icon.
 */
#include "ui/win32/window_class.h"

#include "core/messages.h"

namespace zeld::ui::win32 {
std::expected<void, std::string> register_window_class(const WNDCLASSEXW& window_class) {
    // GetLastError counts only after a zero return.
    if (::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) return {};
    return std::unexpected(std::string(messages::kRegisterWindowClassFailed));
}

OwnedIcon load_application_icon(HINSTANCE instance, int size) {
    // Without LR_SHARED the handle belongs to the caller, so OwnedIcon may destroy it.
    return OwnedIcon(static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON, size, size, 0)));
}

}  // namespace zeld::ui::win32
