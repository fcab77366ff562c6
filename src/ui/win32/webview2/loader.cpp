/*
 * Loads the WebView2 loader DLL and finds its environment factory. The resulting object owns the
 * module, and the factory pointer may be called only while that object, or the one it was moved
 * into, lives.
 */
#include "ui/win32/webview2/loader.h"

#include <utility>

#include "core/messages.h"
#include "platform/system_error.h"

namespace zeld::ui::win32 {

std::expected<WebView2Loader, std::string> WebView2Loader::load(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kWebView2LoaderFile;
    const HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        return std::unexpected(messages::with_prefix(messages::kWebView2LoaderFailedPrefix,
                                                     platform::SystemError::last().text()));
    }
    const auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    // No WebView2Loader owns the module yet, so this path has to free it itself.
    if (!create) {
        ::FreeLibrary(module);
        return std::unexpected(std::string(messages::kWebView2LoaderNoEntry));
    }
    return WebView2Loader(module, create);
}

WebView2Loader::~WebView2Loader() {
    if (module_) ::FreeLibrary(module_);
}

// The source is left with a null module, so its destructor frees nothing and the DLL is unloaded
// once.
WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_environment_(std::exchange(other.create_environment_, nullptr)) {}

std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A truncated path returns the full buffer size, so only a smaller length is complete;
        // otherwise the buffer doubles, from 260 to 520 characters and so on.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

}  // namespace zeld::ui::win32
