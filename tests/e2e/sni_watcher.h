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
    std::string sender;    // the unique name of the caller
    std::string service;   // what it registered: a bus name or an object path
    bool accepted = true;  // false: the watcher refused it
};

// How a watcher tells that it dropped its items: as GNOME's AppIndicator
// extension does (StatusNotifierItemUnregistered for each, and the change of
// RegisteredStatusNotifierItems), as KDE's watcher does (the signal alone), or by
// the change of the list alone.
enum class DropNotice { kSignalAndList, kSignal, kList };

// Owns org.kde.StatusNotifierWatcher on `address` from a thread of its own (its
// own main context) until destroyed; destroying it drops the name, as a panel
// that ends does. It reports a host that draws the items (a panel) as `host`
// says, until set_host changes it. It keeps the items that registered in
// RegisteredStatusNotifierItems, says so (StatusNotifierItemRegistered and the
// list's change) before it answers, and can drop them while it stays on the bus,
// as a panel that loses track of an item does.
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

    // Whether registrations are accepted (the default) or refused with an error.
    void set_accepting(bool accepting) { accepting_ = accepting; }

    // Drops every registered item and tells it as `notice` says; returns once told.
    void drop_items(DropNotice notice = DropNotice::kSignalAndList);

    // Every registration received, refused ones included, in their order.
    std::vector<ItemRegistration> registrations() const;

    // The first registration, once one has arrived.
    std::optional<ItemRegistration> wait_for_registration(std::chrono::milliseconds limit = 20s) const;

    // The `count`-th accepted registration (from 1), once it has arrived.
    std::optional<ItemRegistration> wait_for_accepted(std::size_t count,
                                                      std::chrono::milliseconds limit = 20s) const;

    // Calls `method` of `interface` at `path` on `destination` and returns its
    // reply, or null with `error` set.
    GVariant* call(const std::string& destination, std::string_view path, std::string_view interface,
                   const char* method, GVariant* parameters, std::string& error) const;

private:
    void run();
    static gboolean quit_loop(gpointer data);
    static gboolean emit_host_registered(gpointer data);
    static gboolean emit_host_unregistered(gpointer data);
    static gboolean drop_now(gpointer data);
    void emit(const char* signal, GVariant* parameters = nullptr);
    void emit_items_changed();
    void register_item(const gchar* sender, const gchar* service, GDBusMethodInvocation* invocation);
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
    std::atomic<bool> accepting_ = true;
    DropNotice drop_notice_ = DropNotice::kSignalAndList;  // read on the watcher's thread
    std::atomic<unsigned> drops_told_ = 0;
    mutable std::mutex mutex_;
    std::vector<ItemRegistration> registrations_;
    std::vector<std::string> items_;  // RegisteredStatusNotifierItems
};

}  // namespace zeld::e2e
