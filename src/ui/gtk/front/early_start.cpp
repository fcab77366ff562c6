/*
 * Reads and settles the environment, then claims the single instance, all with GIO and the
 * standard library alone. The display check changes nothing and only reports. The claim leaves its
 * outcome in the caller's BusHold, whose connection and flag later decide how the GtkApplication
 * registers.
 */
#include "ui/gtk/front/early_start.h"

#include <filesystem>
#include <system_error>

#include "core/messages.h"
#include "platform/environment.h"
#include "ui/gtk/front/bus_instance.h"
#include "ui/gtk/front/launch_token.h"
#include "ui/gtk/front/web_renderer.h"

namespace zeld::ui::gtk {
namespace {

constexpr std::string_view kX11DisplayVariable = "DISPLAY";
constexpr std::string_view kWaylandDisplayVariable = "WAYLAND_DISPLAY";
constexpr std::string_view kGdkBackendVariable = "GDK_BACKEND";
constexpr std::string_view kRuntimeDirVariable = "XDG_RUNTIME_DIR";
constexpr std::string_view kDefaultWaylandSocket = "wayland-0";

}  // namespace

void prepare_environment() {
    choose_web_renderer();
    adopt_launch_activation_token();
}

std::expected<void, std::string> check_display_named() {
    const auto named = [](std::string_view variable) {
        const auto value = platform::environment_text(variable);
        return value && !value->empty();
    };
    // A non-empty GDK_BACKEND passes by itself, even with no display named.
    if (named(kX11DisplayVariable) || named(kWaylandDisplayVariable) || named(kGdkBackendVariable)) return {};
    if (const auto runtime = platform::environment_text(kRuntimeDirVariable); runtime && !runtime->empty()) {
        // With an error code, exists returns false on an unreadable folder instead of throwing.
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::path(*runtime) / kDefaultWaylandSocket, ignored))
            return {};
    }
    return std::unexpected(std::string(messages::kCannotOpenDisplay));
}

InstanceClaim claim_instance_on_bus(const bootpage::Identity& identity, BusHold& hold) {
    const std::string identifier(identity.identifier);
    // Checked before connecting, so an invalid identifier leaves hold untouched.
    if (!g_application_id_is_valid(identifier.c_str())) return InstanceClaim::Unguarded;
    hold.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!hold.bus) return InstanceClaim::Unguarded;
    switch (claim_bus_name(hold.bus, identifier)) {
        case BusClaim::Primary:
            // run reads this flag: without it the application starts as G_APPLICATION_NON_UNIQUE.
            hold.guards_instance = true;
            return InstanceClaim::Primary;
        case BusClaim::HandedOver:
            return InstanceClaim::HandedOver;
        case BusClaim::NoBus:
            break;
    }
    // Gives back the reference g_bus_get_sync returned and nulls the pointer, so hold keeps no
    // connection without a claim.
    g_clear_object(&hold.bus);
    return InstanceClaim::Unguarded;
}

}  // namespace zeld::ui::gtk
