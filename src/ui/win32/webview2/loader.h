#pragma once

// WebView2Loader.dll, loaded at run time from a given folder (zeld.exe's own), and
// its factory of web view environments.

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace zeld::ui::win32 {

using CreateEnvironmentWithOptions = decltype(&::CreateCoreWebView2EnvironmentWithOptions);

// The file name of the loader DLL, beside the executable.
inline constexpr wchar_t kWebView2LoaderFile[] = L"WebView2Loader.dll";

class WebView2Loader {
public:
    // Loads `folder`/WebView2Loader.dll by its full path (never through the DLL
    // search path, where a planted copy could be found first).
    static std::expected<WebView2Loader, std::string> load(const std::filesystem::path& folder);
    ~WebView2Loader();
    WebView2Loader(WebView2Loader&& other) noexcept;
    WebView2Loader& operator=(WebView2Loader&&) = delete;
    WebView2Loader(const WebView2Loader&) = delete;
    WebView2Loader& operator=(const WebView2Loader&) = delete;

    CreateEnvironmentWithOptions create_environment() const { return create_environment_; }

private:
    WebView2Loader(HMODULE module, CreateEnvironmentWithOptions create)
        : module_(module), create_environment_(create) {}

    HMODULE module_;
    CreateEnvironmentWithOptions create_environment_;
};

// The folder of the running executable.
std::filesystem::path program_folder();

}  // namespace zeld::ui::win32
