#pragma once

#include "app/app.h"
#include "boot/window_requests.h"

namespace zeld::app {

// The boot thread's requests for the main window, each carried out on the
// user-interface thread and answered back, once the main window is made (until
// then they wait). Once the event loop has ended every request fails at once.
class UiWindowRequests final : public boot::WindowRequests {
public:
    explicit UiWindowRequests(App& app) : app_(app) {}

    std::expected<std::string, std::string> current_url() override;
    std::expected<void, std::string> navigate(const std::string& url) override;
    std::expected<void, std::string> evaluate_script(const std::string& script) override;
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> focus() override;

private:
    App& app_;
};

}  // namespace zeld::app
