#include "app/window_requests.h"

#include "core/messages.h"

namespace zeld::app {
namespace {

using Outcome = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string_view message) {
    return std::unexpected(std::string(message));
}

// Runs `work` with the user interface on its thread, once there is a main window
// (the boot starts before the user interface: its requests wait, in their order).
template <class Result, class Work>
std::expected<Result, std::string> with_main_window(App& app, Work work) {
    // A boot that needs the window lets the user interface load first.
    app.launch_head_start().give_up();
    if (!app.window_gate().wait()) return failure(messages::kApplicationShuttingDown);
    ui::UserInterface& ui = app.ui();
    auto answer = ui::run_on_ui_thread(ui, [&ui, &work]() -> std::expected<Result, std::string> {
        if (!ui.has_main_window()) return failure(messages::kMainWindowMissing);
        if constexpr (std::is_void_v<Result>) {
            work(ui);
            return {};
        } else {
            return work(ui);
        }
    });
    if (!answer) return failure(messages::kApplicationShuttingDown);
    return *std::move(answer);
}

}  // namespace

std::expected<std::string, std::string> UiWindowRequests::current_url() {
    return with_main_window<std::string>(app_, [](ui::UserInterface& ui) { return ui.current_url(); });
}

Outcome UiWindowRequests::navigate(const std::string& url) {
    return with_main_window<void>(app_, [&url](ui::UserInterface& ui) { ui.navigate(url); });
}

Outcome UiWindowRequests::evaluate_script(const std::string& script) {
    return with_main_window<void>(app_, [&script](ui::UserInterface& ui) { ui.evaluate_script(script); });
}

Outcome UiWindowRequests::show() {
    return with_main_window<void>(app_, [](ui::UserInterface& ui) { ui.show_window(); });
}

Outcome UiWindowRequests::focus() {
    return with_main_window<void>(app_, [](ui::UserInterface& ui) { ui.focus_window(); });
}

}  // namespace zeld::app
