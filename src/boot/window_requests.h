#pragma once

#include <expected>
#include <string>

namespace zeld::boot {

// What the boot thread may ask of the main window. Every request is carried out on
// the user-interface thread; the calls below post the request there and wait for
// its answer (a few tenths of a millisecond).
class WindowRequests {
public:
    virtual ~WindowRequests() = default;

    // The webview's current address.
    virtual std::expected<std::string, std::string> current_url() = 0;
    // Asks the webview to load `url`; returns once the request is accepted, before
    // loading, or with the framework's error text when it is refused.
    virtual std::expected<void, std::string> navigate(const std::string& url) = 0;
    // Runs `script` in the current page; no result.
    virtual std::expected<void, std::string> evaluate_script(const std::string& script) = 0;
    virtual std::expected<void, std::string> show() = 0;
    virtual std::expected<void, std::string> focus() = 0;
};

}  // namespace zeld::boot
