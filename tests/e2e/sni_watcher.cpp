/*
 * Runs a session bus of its own and, on a given bus, a tray watcher whose answers and signals a
 * test controls. The watcher lives on its own thread with its own main context, where D-Bus calls
 * are answered and signals for tests are sent. Test threads queue work there with
 * g_main_context_invoke and then poll atomics or copies of the records. The mutex guards two
 * lists: the items now registered, and the log of registration attempts, refused ones included.
 * The destructor stops the loop and joins the thread before it releases the context.
 */
#include "sni_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ui/gtk/status_notifier_names.h"

namespace zeld::e2e {
namespace {

// GDBus checks incoming calls against this description before it passes them on, so the handlers
// below can rely on the method names and argument types given here.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

}  // namespace

// Starts dbus-daemon and blocks until it has printed its address. If the pipe or the start fails,
// the address stays empty.
PrivateSessionBus::PrivateSessionBus() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon prints its address on standard output, which is the write end of the pipe here.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    // Its notes on services it starts are of no interest here.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // With --nofork the daemon stays the process that was spawned, so pid_ is the one the
    // destructor has to stop and reap.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
    // The services this bus starts (the accessibility bus) keep their sockets in
    // a runtime folder of its own: in the shared one, they would replace those of
    // the test display's bus, which other tests read pages through.
    char runtime_template[] = "/tmp/zeld-bus-XXXXXX";
    if (const char* made = ::mkdtemp(runtime_template)) runtime_dir_ = made;
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry; ++entry) {
        // The inherited runtime folder is dropped even if no new one could be made: the bus then
        // runs without the variable rather than with the shared folder.
        if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) env_text.emplace_back(*entry);
    }
    if (!runtime_dir_.empty()) env_text.push_back("XDG_RUNTIME_DIR=" + runtime_dir_);
    std::vector<char*> envp;
    // The pointers refer to the strings in env_text, so they are collected only after the last
    // string is added. A later push_back could move the strings and leave the pointers dangling.
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int error = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        // A pid that is not positive tells the destructor that there is no process to stop.
        pid_ = -1;
        ::close(ends[0]);
        return;
    }
    // The address may arrive in pieces, so reading goes on until a newline or the end of the
    // stream. The parent's write end is already closed; if it were open, a daemon that died
    // without printing would leave this read waiting forever.
    char buffer[512];
    for (ssize_t got;
         address_.find('\n') == std::string::npos && (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        address_.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    // The newline and anything after it are cut off, leaving the bare address.
    if (const auto end = address_.find('\n'); end != std::string::npos) address_.resize(end);
}

// The daemon is stopped and reaped before its runtime folder is removed, so it no longer uses the
// folder by then.
PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
    }
}

// ---------------------------------------------------------------------------

StatusNotifierWatcher::StatusNotifierWatcher(const std::string& address, bool host)
    : address_(address), host_(host) {
    // The constructor returns once the name is owned or the attempt has failed, or after 10
    // seconds with neither.
    thread_ = std::thread([this] { run(); });
    wait_until([this] { return owned_.load() || failed_.load(); }, 10s);
}

// The loop can be told to quit only once it exists, so this first waits until run() has either
// created it or given up. In the second case the thread ends by itself and only the join is
// needed.
StatusNotifierWatcher::~StatusNotifierWatcher() {
    while (!loop_started_.load() && !failed_.load()) std::this_thread::sleep_for(10ms);
    if (loop_started_.load()) g_main_context_invoke(context_, quit_loop, this);
    thread_.join();
    if (context_) g_main_context_unref(context_);
}

// The flag is stored before the signal is queued, so a client that reads
// IsStatusNotifierHostRegistered on receiving the signal gets the new value.
void StatusNotifierWatcher::set_host(bool registered) {
    host_ = registered;
    g_main_context_invoke(context_, registered ? emit_host_registered : emit_host_unregistered, this);
}

std::vector<ItemRegistration> StatusNotifierWatcher::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

// Forgets the registered items and tells clients in the way `notice` selects. It returns when the
// watcher's thread has sent the notices, or after 10 seconds, so it must not be called on that
// thread. The counter is read before the work is queued; read later, it could already include this
// drop and the wait would run to its limit.
void StatusNotifierWatcher::drop_items(DropNotice notice) {
    const unsigned told = drops_told_.load();
    drop_notice_ = notice;
    g_main_context_invoke(context_, drop_now, this);
    wait_until([&] { return drops_told_.load() != told; }, 10s);
}

// Waits for the accepted registration number `count`, counted from 1, and returns nothing if the
// limit passes first. For count 2 and the answers accepted, refused, accepted, it returns the
// third record. A count of 0 never matches.
std::optional<ItemRegistration> StatusNotifierWatcher::wait_for_accepted(
    std::size_t count, std::chrono::milliseconds limit) const {
    std::optional<ItemRegistration> found;
    wait_until(
        [&] {
            std::size_t accepted = 0;
            for (const auto& registration : registrations()) {
                if (registration.accepted && ++accepted == count) found = registration;
            }
            return found.has_value();
        },
        limit);
    return found;
}

// Unlike wait_for_accepted, this takes the first attempt on record, even a refused one.
std::optional<ItemRegistration> StatusNotifierWatcher::wait_for_registration(
    std::chrono::milliseconds limit) const {
    std::optional<ItemRegistration> found;
    wait_until(
        [&] {
            const auto all = registrations();
            if (!all.empty()) found = all.front();
            return found.has_value();
        },
        limit);
    return found;
}

// Makes a blocking call on the watcher's own connection, with a limit of 10 seconds. The caller
// owns the reply and must unref it. On failure the result is null and `error` holds the reason; on
// success `error` is left as it was.
GVariant* StatusNotifierWatcher::call(const std::string& destination, std::string_view path,
                                      std::string_view interface, const char* method, GVariant* parameters,
                                      std::string& error) const {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, destination.c_str(), std::string(path).c_str(),
                                                  std::string(interface).c_str(), method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &failure);
    if (!reply) {
        error = failure ? failure->message : "no reply";
        g_clear_error(&failure);
    }
    return reply;
}

void StatusNotifierWatcher::run() {
    context_ = g_main_context_new();
    // Making the context the thread's default comes before anything on the bus, because GDBus
    // delivers method calls and name callbacks to the context that is the default when they are
    // registered. It also acquires the context, so work invoked from other threads is queued for
    // this one.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = bus_ ? g_dbus_node_info_new_for_xml(kWatcherXml, nullptr) : nullptr;
    // Reached when there is no connection or the description does not parse. The context is kept,
    // as the destructor releases it after the join.
    if (!node) {
        g_clear_error(&error);
        if (bus_) g_object_unref(bus_);
        g_main_context_pop_thread_default(context_);
        failed_ = true;
        return;
    }
    // There is no setter, as the properties in the description are read-only.
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    g_dbus_connection_register_object(bus_, std::string(ui::gtk::kStatusNotifierWatcherPath).c_str(),
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The object is registered before the name is requested, so a client that sees the name appear
    // can call it at once.
    g_bus_own_name_on_connection(bus_, std::string(ui::gtk::kStatusNotifierWatcherName).c_str(),
                                 G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, on_lost, this, nullptr);
    loop_ = g_main_loop_new(context_, FALSE);
    // Set only after loop_ is assigned, since the destructor takes this flag as leave to quit the
    // loop. A quit queued before g_main_loop_run starts is still carried out, because the loop
    // itself dispatches it.
    loop_started_ = true;
    g_main_loop_run(loop_);
    // Leaving the bus drops the name at once.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
}

gboolean StatusNotifierWatcher::quit_loop(gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (self->loop_) g_main_loop_quit(self->loop_);
    return G_SOURCE_REMOVE;
}

gboolean StatusNotifierWatcher::emit_host_registered(gpointer data) {
    static_cast<StatusNotifierWatcher*>(data)->emit("StatusNotifierHostRegistered");
    return G_SOURCE_REMOVE;
}

gboolean StatusNotifierWatcher::emit_host_unregistered(gpointer data) {
    static_cast<StatusNotifierWatcher*>(data)->emit("StatusNotifierHostUnregistered");
    return G_SOURCE_REMOVE;
}

// Runs on the watcher's thread. kSignal sends one Unregistered signal for each item, kList sends
// only the changed list, and any other value sends both. With two items, kSignal gives two signals
// and kList a single PropertiesChanged with an empty list. The log of registrations is not
// touched.
gboolean StatusNotifierWatcher::drop_now(gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(self->mutex_);
        // The list is emptied under the lock, but the signals go out after it is released, because
        // emit_items_changed takes the same mutex.
        dropped.swap(self->items_);
    }
    if (self->drop_notice_ != DropNotice::kList) {
        for (const auto& service : dropped)
            self->emit("StatusNotifierItemUnregistered", g_variant_new("(s)", service.c_str()));
    }
    if (self->drop_notice_ != DropNotice::kSignal) self->emit_items_changed();
    // Raised last, as this is what lets drop_items return.
    ++self->drops_told_;
    return G_SOURCE_REMOVE;
}

// With no destination the signal is broadcast. Signals without arguments leave `parameters` null.
void StatusNotifierWatcher::emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, std::string(ui::gtk::kStatusNotifierWatcherPath).c_str(),
                                  std::string(ui::gtk::kStatusNotifierWatcherInterface).c_str(), signal,
                                  parameters, nullptr);
}

// Sends the whole current list as a property change. The caller must not hold the mutex, which is
// taken here.
void StatusNotifierWatcher::emit_items_changed() {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    {
        std::lock_guard lock(mutex_);
        std::vector<const gchar*> items;
        // These pointers refer to the strings in items_, so the lock is held until
        // g_variant_new_strv has copied them.
        for (const auto& item : items_) items.push_back(item.c_str());
        g_variant_builder_add(&changed, "{sv}", "RegisteredStatusNotifierItems",
                              g_variant_new_strv(items.data(), static_cast<gssize>(items.size())));
    }
    g_dbus_connection_emit_signal(
        bus_, nullptr, std::string(ui::gtk::kStatusNotifierWatcherPath).c_str(),
        "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", std::string(ui::gtk::kStatusNotifierWatcherInterface).c_str(), &changed,
                      nullptr),
        nullptr);
}

// The registration is recorded once answered, so that a test that sees it
// knows the answer is on its way before anything the test sends after.
void StatusNotifierWatcher::register_item(const gchar* sender, const gchar* service,
                                          GDBusMethodInvocation* invocation) {
    // Read once, so that the answer sent and the record kept agree even if a test switches the
    // setting in between.
    const bool accepted = accepting_.load();
    if (accepted) {
        bool added = false;
        {
            std::lock_guard lock(mutex_);
            // A service that is already listed is not added or announced again, but its call still
            // succeeds and is logged as one more registration.
            if (std::find(items_.begin(), items_.end(), service) == items_.end()) {
                items_.emplace_back(service);
                added = true;
            }
        }
        if (added) {
            emit("StatusNotifierItemRegistered", g_variant_new("(s)", service));
            emit_items_changed();
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "the watcher refuses items for now");
    }
    std::lock_guard lock(mutex_);
    registrations_.push_back({sender, service, accepted});
}

void StatusNotifierWatcher::on_acquired(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<StatusNotifierWatcher*>(data)->owned_ = true;
}

void StatusNotifierWatcher::on_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    // Losing a name that was never owned means it could not be obtained, which ends the
    // constructor's wait. A loss after that only clears owned_.
    if (!self->owned_.load()) self->failed_ = true;
    self->owned_ = false;
}

void StatusNotifierWatcher::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                    const gchar* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // The "&s" format borrows the string from `parameters` instead of copying it, so it must
        // not be kept beyond this call; register_item stores copies.
        g_variant_get(parameters, "(&s)", &service);
        self->register_item(sender, service, invocation);
        return;
    }
    // What remains is RegisterStatusNotifierHost, which gets an empty reply and changes nothing:
    // whether a host is reported depends on host_ alone.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                             const gchar* name, GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    const std::string_view property(name);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_.load());
    // The one property left is RegisteredStatusNotifierItems. Its array is built under the lock,
    // as tests may read or change the watcher's state from another thread.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE_STRING_ARRAY);
    std::lock_guard lock(self->mutex_);
    for (const auto& item : self->items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

}  // namespace zeld::e2e
