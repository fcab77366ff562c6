#include "app/run.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/fatal.h"
#include "app/main_window.h"
#include "app/memory_settings.h"
#include "app/setup.h"
#include "app/ui_thread.h"
#include "app/window_system.h"
#include "bootpage/app_config.h"
#include "core/messages.h"
#include "platform/single_instance.h"
#include "sidecar/supervisor.h"
#include "state/sidecar_slot.h"

namespace zeld::app {
namespace {

[[noreturn]] void build_failed(std::string_view error) {
    fatal(std::string(messages::kBuildFailedPrefix) + ": " + std::string(error));
}

// The desktop's message bus carries the single-instance guard; without one, the
// guard of our own takes over (see README).
bool session_bus_available() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

enum class Guard { BusGuard, OwnGuard, HandedOver };

// Another launch shows the running instance's window.
void on_other_launch(App& app) {
    post_to_ui_thread([&app] { show_main_window(app); });
}

Guard claim_fallback_guard(App& app, const std::string& identifier) {
    const auto role = platform::claim_single_instance(identifier, [&app] { on_other_launch(app); });
    if (!role) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kSingleInstanceUnavailablePrefix, role.error().text()));
        return Guard::OwnGuard;
    }
    return *role == platform::InstanceRole::HandedOver ? Guard::HandedOver : Guard::OwnGuard;
}

void on_startup(GApplication* application, gpointer data) {
    auto& app = *static_cast<App*>(data);
    open_ui_thread();
    g_application_hold(application);  // the tray keeps the application alive, not its window
    if (const auto done = setup(app); !done) fatal(done.error());
}

// A later launch while this one runs (through the bus guard), or this launch.
void on_activate(GApplication*, gpointer data) { show_main_window(*static_cast<App*>(data)); }

// The loop's final exit. Requests still waiting for the loop are answered first:
// stopping the sidecar may take seconds.
void on_shutdown(GApplication*, gpointer data) {
    close_ui_thread();
    if (AppState* state = static_cast<App*>(data)->find_state()) state::stop_sidecar(*state);
}

}  // namespace

int run() {
    choose_web_renderer();  // sets the environment: before any thread starts
    const auto& config = bootpage::app_config();
    const std::string identifier(config.identity.identifier);
    g_set_prgname(std::string(config.identity.product_name).c_str());
    g_set_application_name(std::string(config.identity.product_name).c_str());

    auto* app = new App;  // lives until the process ends

    // 1. The single-instance guard.
    auto flags = G_APPLICATION_DEFAULT_FLAGS;
    if (!session_bus_available()) {
        if (claim_fallback_guard(*app, identifier) == Guard::HandedOver) return EXIT_SUCCESS;
        flags = G_APPLICATION_NON_UNIQUE;
    }
    // 2. The shared state.
    app->register_state(std::make_shared<AppState>());

    // 3-6. The page command is wired into every window's web view (main_window.cpp);
    // setup and the close hook hang on the application and its window.
    if (!gtk_init_check(nullptr, nullptr)) build_failed(messages::kCannotOpenDisplay);
    name_program_for_the_desktop(config.identity.product_name, config.identity.identifier);
    if (!g_application_id_is_valid(identifier.c_str()))
        build_failed(messages::with_prefix(messages::kInvalidIdentifierPrefix, identifier));
    GtkApplication* gtk_app = gtk_application_new(identifier.c_str(), flags);
    if (!gtk_app) build_failed(messages::kCannotCreateApplication);
    app->set_gtk(gtk_app);
    g_signal_connect(gtk_app, "startup", G_CALLBACK(on_startup), app);
    g_signal_connect(gtk_app, "activate", G_CALLBACK(on_activate), app);
    g_signal_connect(gtk_app, "shutdown", G_CALLBACK(on_shutdown), app);

    // 7. The event loop.
    const int status = g_application_run(G_APPLICATION(gtk_app), 0, nullptr);
    close_ui_thread();
    return status;
}

}  // namespace zeld::app
