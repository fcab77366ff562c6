#pragma once

#include <memory>
#include <utility>

#include "app/launch_head_start.h"
#include "app/window_gate.h"
#include "state/app_state.h"
#include "ui/user_interface.h"

namespace zeld::app {

using state::AppState;

// The application handle: the user interface and the registered application
// state. Created once by run() and never destroyed (threads that are never joined
// hold it). `find_state` and `ui` may be used from any thread; what the user
// interface does belongs to its own thread (ui::run_on_ui_thread, ui().post).
class App {
public:
    explicit App(std::unique_ptr<ui::UserInterface> ui) : ui_(std::move(ui)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    ui::UserInterface& ui() const { return *ui_; }
    // The main window's coming (the boot starts before the user interface).
    WindowGate& window_gate() { return window_gate_; }
    // The boot's lead over a user interface that holds up other threads while it loads.
    LaunchHeadStart& launch_head_start() { return launch_head_start_; }

    // The registered application state, or null before registration.
    AppState* find_state() const { return state_.get(); }
    void register_state(std::shared_ptr<AppState> state) { state_ = std::move(state); }

private:
    std::unique_ptr<ui::UserInterface> ui_;
    std::shared_ptr<AppState> state_;
    WindowGate window_gate_;
    LaunchHeadStart launch_head_start_;
};

}  // namespace zeld::app
