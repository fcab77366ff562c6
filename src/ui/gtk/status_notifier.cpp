/*
 * Puts a tray icon on the session bus as a StatusNotifierItem and keeps it registered with the
 * desktop's watcher. Registration needs two things that arrive in either order, the item's own bus
 * name and a watcher, so both callbacks call try_register, which does nothing until both are
 * there. The item counts as shown while the watcher has it and also reports a host to draw it;
 * update_shown passes on changes of that combined state. Two round counters mark replies that have
 * gone stale, and a growing delay spaces out new registrations after drops and refusals. Hosts
 * then read the look as properties and send clicks as method calls.
 */
#include "ui/gtk/status_notifier.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "ui/gtk/status_notifier_names.h"

namespace zeld::ui::gtk {
namespace {

// The item's interface as hosts know it. The tray icon sets no title and no
// tooltip, so Title and ToolTip stay empty (several hosts show the title as the
// tooltip); screen readers take the icon's name from IconAccessibleDesc.
constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A watcher that drops or refuses the item is asked again, less often each time
// in a row; a registration that lasted as long as the longest wait ends the row.
constexpr std::chrono::milliseconds kFirstRetryDelay{1'000};
constexpr std::chrono::milliseconds kLongestRetryDelay{60'000};
// Tied to the longest wait: with a shorter limit, a watcher that drops the item every minute would
// reset the count each time and the delay would stop growing.
constexpr std::chrono::milliseconds kSettledRegistration = kLongestRetryDelay;

constexpr const char* kRegisteredItemsProperty = "RegisteredStatusNotifierItems";

}  // namespace

GVariant* no_pixmaps() { return icon_pixmaps({}); }

// A watcher may list an item by name alone or with an object path after it, joined directly or by
// "@". With the unique name ":1.5", the entries ":1.5", ":1.5/Item" and ":1.5@/Item" match, while
// ":1.52/Item" leaves "2/Item" and does not.
bool names_status_notifier_item(std::string_view entry, std::string_view bus_name,
                                std::string_view unique_name) {
    const auto names = [entry](std::string_view name) {
        // Every string starts with the empty one, so without this check a missing unique name
        // could match an entry that begins with a slash.
        if (name.empty() || !entry.starts_with(name)) return false;
        const std::string_view rest = entry.substr(name.size());
        return rest.empty() || rest.starts_with('/') || rest.starts_with("@/");
    };
    return names(bus_name) || names(unique_name);
}

// Doubles from one second: 0 drops give 1 s, 1 gives 2 s, 5 give 32 s, and 6 reach 64 s, which is
// cut to 60 s. The loop stops once the limit is reached, so a large count cannot overflow the
// delay.
std::chrono::milliseconds status_notifier_retry_delay(unsigned drops) {
    auto delay = kFirstRetryDelay;
    for (unsigned i = 0; i < drops && delay < kLongestRetryDelay; ++i) delay *= 2;
    return std::min(delay, kLongestRetryDelay);
}

// The bus callbacks, the retry source and each PendingAnswer hold a plain pointer to this object,
// so it must stay alive as long as any of them can still fire.
class StatusNotifier {
public:
    // `pixmaps_` is built from `look_`, so `look_` has to stay declared before it. Sinking the
    // floating variant gives the object a reference of its own for repeated property reads. The
    // bus name contains the process id: process 4321 gets the prefix followed by "4321-1".
    StatusNotifier(GDBusConnection* bus, StatusNotifierLook look, StatusNotifierHandlers handlers)
        : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
          look_(std::move(look)),
          pixmaps_(g_variant_ref_sink(icon_pixmaps(look_.pixmaps))),
          handlers_(std::move(handlers)),
          bus_name_(std::string(kStatusNotifierItemNamePrefix) + std::to_string(::getpid()) + "-1"),
          unique_name_(connection_name(bus)) {}

    void start() {
        // The item and its menu are exported before the name is requested and the watcher is told,
        // so a host that hears of the item can read it at once.
        export_object(kItemXml, kStatusNotifierItemPath, &kItemVtable);
        export_tray_menu(bus_, [this](std::string_view id, std::uint32_t time) {
            if (handlers_.menu) handlers_.menu(id, take_activation(time));
        });
        // Acquiring the name and finding the watcher are independent and report later through
        // callbacks; the one that comes second is the one that gets the registration sent.
        g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                     on_name_lost, this, nullptr);
        g_bus_watch_name_on_connection(bus_, std::string(kStatusNotifierWatcherName).c_str(),
                                       G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                       on_watcher_vanished, this, nullptr);
    }

    bool shown() const { return shown_; }

private:
    static std::string connection_name(GDBusConnection* bus) {
        const gchar* name = g_dbus_connection_get_unique_name(bus);
        // A connection without a unique name gives an empty string, which
        // names_status_notifier_item never matches.
        return name ? name : "";
    }

    // An answer that arrives after what it answers has changed (the watcher or
    // the name went away, a host came or went since) belongs to an earlier round
    // and is dropped.
    struct PendingAnswer {
        StatusNotifier* item;
        // Copied from `round_` for registration and list calls, from `host_round_` for host reads;
        // the reply handler compares it with the same counter.
        unsigned round;
    };

    void export_object(const char* xml, std::string_view path, const GDBusInterfaceVTable* vtable) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        if (!node) return;
        g_dbus_connection_register_object(bus_, std::string(path).c_str(), node->interfaces[0], vtable, this,
                                          nullptr, nullptr);
        // The registration keeps its own reference to the interface description, so the parsed
        // node can be released here.
        g_dbus_node_info_unref(node);
    }

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        item->name_owned_ = true;
        item->try_register();
    }

    static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        item->name_owned_ = false;
        // Without the name there is nothing to register; on_name_acquired registers afresh if it
        // comes back.
        item->cancel_retry();
        item->forget_registration();
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        // Set before the two calls that follow, as both address the watcher by this unique name.
        // Following starts before registering, so signals caused by the registration are not
        // missed.
        item->watcher_ = owner;
        item->follow_watcher();
        item->try_register();
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        item->stop_following_watcher();
        // An empty `watcher_` turns try_register, schedule_retry, item_back and the reads into
        // no-ops until another watcher appears.
        item->watcher_.clear();
        item->forget_registration();
    }

    // Whether the watcher has a host that draws its items: read once, then
    // followed through the watcher's signals (a host that leaves may not have been
    // the last one, so its leaving is read again). Whether it still has the item:
    // followed through its signals about items and the changes of its list.
    void follow_watcher() {
        const std::string interface(kStatusNotifierWatcherInterface);
        const std::string path(kStatusNotifierWatcherPath);
        // No member name is given, so this one subscription delivers the signals about hosts and
        // those about items; on_watcher_signal tells them apart.
        watcher_signals_ = g_dbus_connection_signal_subscribe(
            bus_, watcher_.c_str(), interface.c_str(), nullptr, path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
        // The last string filters on the signal's first argument, so only property changes of the
        // watcher's own interface arrive.
        property_signals_ = g_dbus_connection_signal_subscribe(
            bus_, watcher_.c_str(), std::string(kPropertiesInterface).c_str(), "PropertiesChanged",
            path.c_str(), interface.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_properties_changed, this,
            nullptr);
        // Read after subscribing: a host that comes or goes in between is then seen by its signal
        // and not lost.
        read_host_registered();
    }

    void stop_following_watcher() {
        for (guint* subscription : {&watcher_signals_, &property_signals_}) {
            if (*subscription != 0) g_dbus_connection_signal_unsubscribe(bus_, *subscription);
            *subscription = 0;
        }
        // Makes a host reply still on its way stale, so the old watcher's answer cannot be taken
        // for the next one's.
        ++host_round_;
        // Set without update_shown; the caller's forget_registration brings the shown state up to
        // date afterwards.
        host_registered_ = false;
        cancel_retry();
        // The count belongs to the watcher that left; the next one starts again with the
        // one-second wait.
        drops_ = 0;
    }

    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* signal, GVariant* parameters, gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        const std::string_view name(signal);
        if (name == "StatusNotifierHostRegistered") {
            // A read sent before this signal may still answer "no host"; the new round keeps that
            // answer from overwriting what the signal says.
            ++item->host_round_;
            item->set_host_registered(true);
        } else if (name == "StatusNotifierHostUnregistered") {
            item->read_host_registered();
        } else if (name == "StatusNotifierItemRegistered" || name == "StatusNotifierItemUnregistered") {
            // g_variant_get needs a value of the matching type, and the sender decides what it
            // sends, so the type is checked first.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
            const gchar* entry = nullptr;
            g_variant_get(parameters, "(&s)", &entry);
            // The watcher announces every application's items; only those that name this one
            // matter here.
            if (!item->names_this_item(entry)) return;
            if (name == "StatusNotifierItemRegistered") {
                item->item_back();
            } else {
                item->item_dropped();
            }
        }
    }

    static void on_watcher_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar*, GVariant* parameters, gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        GVariant* changed = nullptr;
        GVariant* invalidated = nullptr;
        // The "@" formats hand out new references, released at the end; the interface name is
        // skipped, having been filtered by the subscription.
        g_variant_get(parameters, "(&s@a{sv}@as)", nullptr, &changed, &invalidated);
        if (GVariant* items =
                g_variant_lookup_value(changed, kRegisteredItemsProperty, G_VARIANT_TYPE_STRING_ARRAY)) {
            item->follow_listed(items);
            g_variant_unref(items);
        } else {
            // A watcher may announce that the list changed without sending it, in which case it is
            // fetched. Only the array is freed, since its strings belong to `invalidated`.
            const gchar** names = g_variant_get_strv(invalidated, nullptr);
            if (g_strv_contains(names, kRegisteredItemsProperty)) item->read_listed();
            g_free(names);
        }
        g_variant_unref(changed);
        g_variant_unref(invalidated);
    }

    bool names_this_item(std::string_view entry) const {
        return names_status_notifier_item(entry, bus_name_, unique_name_);
    }

    void read_listed() {
        if (watcher_.empty()) return;
        // Carries the current round without starting a new one, so the read does not make a
        // registration's pending answer stale, while a later drop or registration makes this one
        // stale.
        g_dbus_connection_call(bus_, watcher_.c_str(), std::string(kStatusNotifierWatcherPath).c_str(),
                               std::string(kPropertiesInterface).c_str(), "Get",
                               g_variant_new("(ss)", std::string(kStatusNotifierWatcherInterface).c_str(),
                                             kRegisteredItemsProperty),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_listed_reply,
                               new PendingAnswer{this, round_});
    }

    // A watcher without the list says nothing about the item.
    static void on_listed_reply(GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the record from here on, so the early return frees it as well.
        const std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        StatusNotifier& item = *pending->item;
        if (pending->round == item.round_ && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY))
            item.follow_listed(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }

    // A list that names the item has it. One that does not, from a watcher whose
    // list named it before, has dropped it; a watcher whose list never named it
    // may spell its entries in a way of its own, and its list is not read as a drop.
    void follow_listed(GVariant* items) {
        GVariantIter iter;
        g_variant_iter_init(&iter, items);
        const gchar* entry = nullptr;
        bool listed = false;
        while (!listed && g_variant_iter_next(&iter, "&s", &entry)) listed = names_this_item(entry);
        if (listed) {
            listed_ = true;
            // Both flags are needed so that one drop counts once. If the watcher signals the
            // removal and then sends the shorter list, item_dropped has already cleared both and
            // the list changes nothing.
            item_back();
        } else if (listed_ && registered_) {
            item_dropped();
        }
    }

    // The watcher has the item (again): by its own doing, or as the answer to a
    // registration.
    void item_back() {
        // A signal or list can still arrive after the name was lost; it must not mark the item as
        // registered.
        if (!name_owned_ || watcher_.empty()) return;
        // The watcher already has the item, so a waiting retry would be a needless second
        // registration. `drops_` stays as it is: a watcher that accepts the item and soon drops it
        // again still meets growing waits.
        cancel_retry();
        set_registered(true);
    }

    // The watcher dropped the item and stays: the item counts as not shown and
    // registers again after a while. Answers to what was asked before are stale.
    void item_dropped() {
        ++round_;
        // Must run before set_registered(false), which clears the flag tested here. A registration
        // that held for 60 s resets the count and the next wait is 1 s; one that held for 59 s
        // leaves it, and the wait grows.
        if (registered_ && std::chrono::steady_clock::now() - registered_at_ >= kSettledRegistration)
            drops_ = 0;
        listed_ = false;
        set_registered(false);
        schedule_retry();
    }

    void schedule_retry() {
        // A retry already waiting stays as it is, and since `drops_` is raised below this line, a
        // second drop meanwhile does not lengthen later waits.
        if (retry_ || !name_owned_ || watcher_.empty()) return;
        // The count is used before it is raised: the first drop passes 0 and waits 1 s, the next
        // ones in a row wait 2 s and 4 s.
        const auto delay = status_notifier_retry_delay(drops_++);
        retry_ = g_timeout_source_new(static_cast<guint>(delay.count()));
        g_source_set_callback(retry_, on_retry, this, nullptr);
        // Attached to the calling thread's default context, the one GDBus delivers this object's
        // callbacks to, so the retry does not run alongside them and the state needs no lock.
        g_source_attach(retry_, g_main_context_get_thread_default());
    }

    void cancel_retry() {
        if (!retry_) return;
        // Destroying detaches the source from its context; the unref then gives up the reference
        // kept since it was created.
        g_source_destroy(retry_);
        g_source_unref(std::exchange(retry_, nullptr));
    }

    static gboolean on_retry(gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        // Cleared before registering, because schedule_retry does nothing while `retry_` is set
        // and a refusal would then not be tried again. The context destroys the source itself on
        // G_SOURCE_REMOVE.
        g_source_unref(std::exchange(item->retry_, nullptr));
        item->try_register();
        return G_SOURCE_REMOVE;
    }

    void read_host_registered() {
        if (watcher_.empty()) return;
        // Each read starts a new host round, so when several overlap only the answer to the latest
        // counts.
        g_dbus_connection_call(bus_, watcher_.c_str(), std::string(kStatusNotifierWatcherPath).c_str(),
                               std::string(kPropertiesInterface).c_str(), "Get",
                               g_variant_new("(ss)", std::string(kStatusNotifierWatcherInterface).c_str(),
                                             "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               on_host_registered_reply, new PendingAnswer{this, ++host_round_});
    }

    // A watcher that cannot tell counts as one without a host.
    static void on_host_registered_reply(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        bool registered = false;
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // The type is tested first because the value may be something other than a boolean,
            // which g_variant_get_boolean does not accept.
            registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        StatusNotifier& item = *pending->item;
        // The reply has been released by now, so a stale answer can simply be left.
        if (pending->round != item.host_round_) return;
        item.set_host_registered(registered);
    }

    void set_host_registered(bool registered) {
        host_registered_ = registered;
        update_shown();
    }

    void try_register() {
        if (!name_owned_ || watcher_.empty()) return;
        // Makes the answers to an earlier registration or list read stale, so only the newest
        // attempt decides the state.
        ++round_;
        g_dbus_connection_call(bus_, watcher_.c_str(), std::string(kStatusNotifierWatcherPath).c_str(),
                               std::string(kStatusNotifierWatcherInterface).c_str(),
                               "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_register_reply,
                               new PendingAnswer{this, round_});
    }

    static void on_register_reply(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // From here the pointer serves only as a yes or no and is not followed again.
        if (reply) g_variant_unref(reply);
        StatusNotifier& item = *pending->item;
        if (pending->round != item.round_) return;
        if (reply) {
            item.item_back();
            // Fetches the list straight away so that `listed_` can become true; until it is, a
            // list without the item is not taken as a drop.
            item.read_listed();
        } else {
            // A refusal or an error takes the same growing delay as a drop.
            item.set_registered(false);
            item.schedule_retry();
        }
    }

    // For when the name or the watcher is gone. It schedules no retry, unlike item_dropped,
    // because the return of either one calls try_register.
    void forget_registration() {
        ++round_;
        listed_ = false;
        set_registered(false);
    }

    void set_registered(bool registered) {
        // Only the change to registered sets the time; repeated confirmations by signal or list
        // must not restart the 60 s after which a registration counts as settled.
        if (registered && !registered_) registered_at_ = std::chrono::steady_clock::now();
        registered_ = registered;
        update_shown();
    }

    void update_shown() {
        const bool shown = registered_ && host_registered_;
        // Several steps can lead here without a visible change; the handler hears only of real
        // ones.
        if (shown == shown_) return;
        // Stored before the handler runs, so is_status_notifier_shown gives the new state if the
        // handler asks.
        shown_ = shown;
        if (handlers_.shown) handlers_.shown(shown);
    }

    // The token a host provides comes just before the Activate it is for.
    TrayActivation take_activation(std::uint32_t time) {
        // The exchange empties the stored token, so it serves one activation; one that follows
        // without a new token gets an empty string.
        return TrayActivation{time, std::exchange(activation_token_, {})};
    }

    // org.kde.StatusNotifierItem

    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        const std::string_view name(method);
        // The token is only stored here; the next activation, from the icon or from a menu entry,
        // takes it.
        if (name == "ProvideXdgActivationToken") {
            const gchar* token = nullptr;
            g_variant_get(parameters, "(&s)", &token);
            item->activation_token_ = token;
        }
        // Answered before the handler runs, so the host does not wait for what the click sets off.
        // This call gives up `invocation`, which must not be used afterwards.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // SecondaryActivate, ContextMenu (the host shows Menu) and Scroll do nothing.
        if (name == "Activate" && item->handlers_.activate)
            item->handlers_.activate(item->take_activation(0));
    }

    // Answers the reads of the properties declared in kItemXml; one added there needs a branch
    // here, or reading it ends in the error at the bottom.
    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError** error, gpointer data) {
        auto* item = static_cast<StatusNotifier*>(data);
        const std::string_view property(name);
        const StatusNotifierLook& look = item->look_;
        if (property == "Category") return g_variant_new_string("ApplicationStatus");
        if (property == "Id") return g_variant_new_string(look.id.c_str());
        if (property == "IconName") return g_variant_new_string(look.icon_name.c_str());
        if (property == "IconThemePath") return g_variant_new_string(look.icon_theme_path.c_str());
        if (property == "IconAccessibleDesc" || property == "AttentionAccessibleDesc")
            return g_variant_new_string(look.accessible_name.c_str());
        if (property == "Status") return g_variant_new_string("Active");
        if (property == "WindowId") return g_variant_new_int32(0);
        // GDBus takes over one reference to the returned value, so the cached pixmaps are
        // referenced for each read; without that the first read would use up the object's own.
        if (property == "IconPixmap") return g_variant_ref(item->pixmaps_);
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmaps();
        // The "@" puts the ready-made empty pixmap array into the tuple, so the value has the
        // declared type although it shows nothing.
        if (property == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "", "");
        // FALSE tells hosts to send a primary click as Activate and not to open the menu for it.
        if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (property == "Menu") return g_variant_new_object_path(std::string(kTrayMenuPath).c_str());
        if (property == "Title" || property == "OverlayIconName" || property == "AttentionIconName" ||
            property == "AttentionMovieName") {
            return g_variant_new_string("");
        }
        // A null return must come with an error set, which GDBus sends back to the caller.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", name);
        return nullptr;
    }

    // There is no setter because kItemXml declares its properties read-only.
    static constexpr GDBusInterfaceVTable kItemVtable = {on_item_call, on_item_property, nullptr, {}};
    GDBusConnection* bus_;
    StatusNotifierLook look_;
    GVariant* pixmaps_;
    StatusNotifierHandlers handlers_;
    std::string bus_name_;
    std::string unique_name_;  // of the connection: watchers name items registered by path with it
    bool name_owned_ = false;
    std::string watcher_;  // the watcher's unique name while one is on the bus
    // Raised by each registration attempt, each drop and each loss of the name or the watcher.
    unsigned round_ = 0;
    bool registered_ = false;
    // Meaningful only while `registered_` is true.
    std::chrono::steady_clock::time_point registered_at_;
    bool listed_ = false;       // the watcher's list has named the item since it last had it
    GSource* retry_ = nullptr;  // the wait before registering again
    unsigned drops_ = 0;        // drops and refusals in a row
    guint watcher_signals_ = 0;
    guint property_signals_ = 0;
    // Kept apart from `round_` so that a new registration does not discard a host read still on
    // its way, and the other way round.
    unsigned host_round_ = 0;
    bool host_registered_ = false;
    bool shown_ = false;
    std::string activation_token_;
};

StatusNotifier* start_status_notifier(GDBusConnection* bus, StatusNotifierLook look,
                                      StatusNotifierHandlers handlers) {
    // Without a bus there is no item; the null result is accepted by is_status_notifier_shown,
    // which then reports false.
    if (!bus) return nullptr;
    auto* item =
        new StatusNotifier(bus, std::move(look), std::move(handlers));  // lives as long as the application
    item->start();
    return item;
}

bool is_status_notifier_shown(const StatusNotifier* item) { return item && item->shown(); }

}  // namespace zeld::ui::gtk
