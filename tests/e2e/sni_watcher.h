#pragma once

// A session bus of the test's own and a StatusNotifierWatcher on it, the part of
// a desktop's panel that tray icons register with, written for the tests with
// GDBus. The watcher records every item that registers; the test then drives the
// item and its menu over the bus like a panel would. The bodies are compiled
// once, in the e2e_sni_watcher library.

#include <gio/gio.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell_support.h"

namespace zeld::e2e {

// A dbus-daemon of the test's own, so that its watcher is seen by no other test.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The address for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string runtime_dir_;
};

// One registration the watcher received.
struct ItemRegistration {
    std::string sender;   // the unique name of the caller
    std::string service;  // what it registered: a bus name or an object path
};

// Owns org.kde.StatusNotifierWatcher on `address` from a thread of its own (its
// own main context) until destroyed; destroying it drops the name, as a panel
// that ends does. It reports a host that draws the items (a panel) as `host`
// says, until set_host changes it.
class StatusNotifierWatcher {
public:
    explicit StatusNotifierWatcher(const std::string& address, bool host = true);
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // True once the watcher's name is owned on the bus.
    bool ready() const { return owned_.load(); }

    // A host registers with the watcher, or the last one leaves, and the watcher
    // says so to everyone.
    void set_host(bool registered);

    std::vector<ItemRegistration> registrations() const;

    // The first registration, once one has arrived.
    std::optional<ItemRegistration> wait_for_registration(std::chrono::milliseconds limit = 20s) const;

    // Calls `method` of `interface` at `path` on `destination` and returns its
    // reply, or null with `error` set.
    GVariant* call(const std::string& destination, std::string_view path, std::string_view interface,
                   const char* method, GVariant* parameters, std::string& error) const;

private:
    void run();
    static gboolean quit_loop(gpointer data);
    static gboolean emit_host_registered(gpointer data);
    static gboolean emit_host_unregistered(gpointer data);
    void emit(const char* signal);
    static void on_acquired(GDBusConnection*, const gchar*, gpointer data);
    static void on_lost(GDBusConnection*, const gchar*, gpointer data);
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer data);

    std::string address_;
    std::atomic<bool> host_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::atomic<bool> owned_ = false;
    std::atomic<bool> failed_ = false;
    std::atomic<bool> loop_started_ = false;
    mutable std::mutex mutex_;
    std::vector<ItemRegistration> registrations_;
};

}  // namespace zeld::e2e
