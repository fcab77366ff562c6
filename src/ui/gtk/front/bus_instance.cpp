#include "ui/gtk/front/bus_instance.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "core/messages.h"
#include "ui/gtk/front/launch_token.h"

namespace zeld::ui::gtk {
namespace {

// The message bus's RequestName: fail at once instead of queueing.
constexpr std::uint32_t kDoNotQueue = 4;
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kAlreadyOwner = 4;
constexpr int kBusCallTimeoutMs = 5'000;
// A primary that still loads its interface exports its activation a little later.
constexpr auto kActivationWait = std::chrono::seconds(10);
constexpr auto kActivationRetry = std::chrono::milliseconds(20);

// GApplication's object path for an application identifier.
std::string object_path(const std::string& identifier) {
    std::string path = "/" + identifier;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

std::optional<std::uint32_t> request_name(GDBusConnection* bus, const std::string& identifier) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", identifier.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kBusCallTimeoutMs, nullptr, nullptr);
    if (!reply) return std::nullopt;
    std::uint32_t result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result;
}

// Activate, with the launch's startup notification id for the window to come to
// the front with (what a GtkApplication launched a second time sends).
bool ask_owner_to_activate(GDBusConnection* bus, const std::string& identifier) {
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    if (const std::string& startup_id = launch_startup_id();
        !startup_id.empty() && g_utf8_validate(startup_id.c_str(), -1, nullptr)) {
        g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id",
                              g_variant_new_string(startup_id.c_str()));
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, identifier.c_str(), object_path(identifier).c_str(), "org.gtk.Application", "Activate",
        g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr,
        nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

BusClaim claim_bus_name(GDBusConnection* bus, const std::string& identifier) {
    const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    for (;;) {
        const auto claimed = request_name(bus, identifier);
        if (!claimed) return BusClaim::NoBus;
        if (*claimed == kPrimaryOwner || *claimed == kAlreadyOwner) return BusClaim::Primary;
        if (ask_owner_to_activate(bus, identifier)) return BusClaim::HandedOver;
        // The owner has the name but not yet its activation, or has just gone
        // (then the name is free for this launch at the next request).
        if (std::chrono::steady_clock::now() >= deadline) {
            messages::print_diagnostic(messages::kInstanceActivationUnanswered);
            return BusClaim::HandedOver;
        }
        std::this_thread::sleep_for(kActivationRetry);
    }
}

}  // namespace zeld::ui::gtk
