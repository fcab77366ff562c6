#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string_view>

#include "app/app_state.h"

namespace zeld::app {

// The application handle: the GTK application, its registered state and its one
// window. Created once by run() and never destroyed (threads that are never
// joined hold it). `find_state`, `post_to_ui` and `loop_running` may be used from
// any thread; everything else belongs to the user-interface thread.
class App {
public:
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The registered application state, or null before registration.
    AppState* find_state() const { return state_.get(); }
    void register_state(std::shared_ptr<AppState> state) { state_ = std::move(state); }

    GtkApplication* gtk() const { return gtk_; }
    void set_gtk(GtkApplication* gtk) { gtk_ = gtk; }

    // The window with `label`, or null; the only window is "main".
    GtkWindow* find_window(std::string_view label) const;
    WebKitWebView* main_web_view() const { return web_view_; }
    void set_main_window(GtkWindow* window, WebKitWebView* web_view) {
        window_ = window;
        web_view_ = web_view;
    }

    // True from the start of the event loop until it has ended.
    bool loop_running() const { return loop_running_.load(); }
    void set_loop_running(bool running) { loop_running_.store(running); }

private:
    std::shared_ptr<AppState> state_;
    GtkApplication* gtk_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    std::atomic<bool> loop_running_{false};
};

inline constexpr std::string_view kMainWindowLabel = "main";

inline GtkWindow* App::find_window(std::string_view label) const {
    return label == kMainWindowLabel ? window_ : nullptr;
}

}  // namespace zeld::app
