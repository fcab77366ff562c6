#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "state/app_state.h"

namespace zeld::app {

using state::AppState;

// The application handle: the GTK application, its registered state and its one
// window. Created once by run() and never destroyed (threads that are never
// joined hold it). `find_state` may be used from any thread; everything else
// belongs to the user-interface thread (see ui_thread.h for work from elsewhere).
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

    // The tray icon, or null before it is made.
    GtkStatusIcon* tray_icon() const { return tray_icon_; }
    void set_tray_icon(GtkStatusIcon* icon) { tray_icon_ = icon; }

    // True while a StatusNotifierWatcher shows the tray icon on the session bus.
    bool tray_item_registered() const { return tray_item_registered_; }
    void set_tray_item_registered(bool registered) { tray_item_registered_ = registered; }

private:
    std::shared_ptr<AppState> state_;
    GtkApplication* gtk_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    GtkStatusIcon* tray_icon_ = nullptr;
    bool tray_item_registered_ = false;
};

inline constexpr std::string_view kMainWindowLabel = "main";

inline GtkWindow* App::find_window(std::string_view label) const {
    return label == kMainWindowLabel ? window_ : nullptr;
}

}  // namespace zeld::app
