/*
 * Answers a panel's D-Bus calls about the tray menu from the fixed table kTrayMenu and passes
 * clicks on to a callback. Calls enter through on_menu_call, which picks a helper by method name;
 * the helper unpacks the arguments, checks item ids and replies. Layouts and property lists are
 * both built by item_properties, so they agree on what an item looks like. The only state kept per
 * export is the click callback, which runs after the reply to the call that reported the click.
 */
#include "ui/gtk/dbusmenu.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/tray_menu.h"
#include "ui/gtk/status_notifier_names.h"

namespace zeld::ui::gtk {
namespace {

using core::kTrayMenu;
using core::TrayMenuItem;

// GDBus checks incoming calls against these signatures before it dispatches them, which is why the
// helpers below unpack their arguments without testing types. A changed argument here needs the
// matching g_variant_get format changed too.
constexpr const char* kMenuXml = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

constexpr std::uint32_t kMenuVersion = 3;
// Sent with each layout; a menu that could change would need a new number for each change, or
// panels would keep the layout they have.
constexpr std::uint32_t kMenuRevision = 1;  // the menu never changes
constexpr std::string_view kClickedEvent = "clicked";

// Also the highest item id, because ids start at 1: a table of five entries has the ids 1 to 5,
// and entry n sits at index n - 1.
constexpr std::int32_t kMenuItemCount = static_cast<std::int32_t>(std::size(kTrayMenu));

// True for the root as well, which has a layout and properties but no table entry. Code that
// indexes kTrayMenu has to rule out the root separately.
bool is_menu_item(std::int32_t item) { return item >= kTrayMenuRootId && item <= kMenuItemCount; }

// An empty list asks for everything, as the protocol has it, and not for nothing.
bool wanted(const std::vector<std::string>& properties, std::string_view name) {
    return properties.empty() || std::find(properties.begin(), properties.end(), name) != properties.end();
}

// The properties of one menu item, a{sv}.
GVariant* item_properties(std::int32_t item, const std::vector<std::string>& properties) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Values arrive floating. The builder takes over a wanted one; an unwanted one has to be sunk
    // and released here, or it would leak.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(properties, name)) {
            g_variant_builder_add(&builder, "{sv}", name, value);
        } else {
            g_variant_unref(g_variant_ref_sink(value));
        }
    };
    if (item == kTrayMenuRootId) {
        add("children-display", g_variant_new_string("submenu"));
    } else {
        // Needs an id that passed is_menu_item and is not the root: 0 would read index -1.
        const TrayMenuItem& entry = kTrayMenu[item - 1];
        // An entry without an id is the separator; it gets a type in place of a label. Items that
        // have a label send no type, which leaves the protocol's default, a standard item.
        if (entry.id.empty()) {
            add("type", g_variant_new_string("separator"));
        } else {
            add("label", g_variant_new_string(std::string(entry.label).c_str()));
            add("enabled", g_variant_new_boolean(TRUE));
        }
        add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&builder);
}

// One item with its children down to `depth` levels, (ia{sv}av).
GVariant* item_layout(std::int32_t item, std::int32_t depth, const std::vector<std::string>& properties) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children, so the recursion ends after one level whatever the depth. Depth
    // 0 gives the root alone, 1 gives it with its entries (each called with 0), and -1 never
    // reaches 0 on the way down, so it means no limit.
    if (item == kTrayMenuRootId && depth != 0) {
        for (std::int32_t child = 1; child <= kMenuItemCount; ++child) {
            g_variant_builder_add(&children, "v", item_layout(child, depth - 1, properties));
        }
    }
    // "@a{sv}" takes the finished dictionary as it is, while "av" takes the builder and ends it,
    // so `children` needs no clearing afterwards.
    return g_variant_new("(i@a{sv}av)", item, item_properties(item, properties), &children);
}

// Copies the strings out, so the result stays valid once the caller has released `strings`.
std::vector<std::string> string_list(GVariant* strings) {
    std::vector<std::string> result;
    GVariantIter iter;
    g_variant_iter_init(&iter, strings);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text)) result.emplace_back(text);
    return result;
}

// Handed to each call as its user data and freed by GDBus when the object is unregistered.
struct MenuExport {
    TrayMenuClicked clicked;
};

}  // namespace

// The view returned points into kTrayMenu's entry. With five entries, item 5 reads index 4, and 0
// and 6 both yield nothing.
std::optional<std::string_view> tray_menu_id(std::int32_t item) {
    if (item <= kTrayMenuRootId || item > kMenuItemCount) return std::nullopt;
    const std::string_view id = kTrayMenu[item - 1].id;
    if (id.empty()) return std::nullopt;
    return id;
}

GVariant* tray_menu_layout(std::int32_t parent, std::int32_t depth,
                           const std::vector<std::string>& properties) {
    if (!is_menu_item(parent)) return nullptr;
    // The result is floating: the D-Bus reply takes it over, and any other caller has to sink it.
    return g_variant_new("(u@(ia{sv}av))", kMenuRevision, item_layout(parent, depth, properties));
}

GVariant* tray_menu_group_properties(const std::vector<std::int32_t>& ids,
                                     const std::vector<std::string>& properties) {
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    // Calls item_properties without a check of its own, so each id passed in must already be known
    // to exist.
    auto add = [&](std::int32_t id) {
        g_variant_builder_add(&result, "(i@a{sv})", id, item_properties(id, properties));
    };
    if (ids.empty()) {
        for (std::int32_t id = kTrayMenuRootId; id <= kMenuItemCount; ++id) add(id);
    } else {
        for (const std::int32_t id : ids) {
            // Unknown ids are left out without an error, so the answer can be shorter than the
            // request; an id asked for twice is answered twice.
            if (is_menu_item(id)) add(id);
        }
    }
    return g_variant_new("(a(ia{sv}))", &result);
}

namespace {

// Completes the call, so the caller must return right after it and not touch the invocation again.
void return_unknown_item(GDBusMethodInvocation* invocation, std::int32_t id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", id);
}

void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) {
    std::int32_t parent = 0;
    std::int32_t depth = 0;
    GVariant* names = nullptr;
    // "@as" hands out a reference of our own, which has to be released on the way to either reply.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    GVariant* layout = tray_menu_layout(parent, depth, string_list(names));
    g_variant_unref(names);
    if (!layout) return return_unknown_item(invocation, parent);
    // Takes over the floating layout, so there is nothing to release here.
    g_dbus_method_invocation_return_value(invocation, layout);
}

void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    std::vector<std::int32_t> items;
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    std::int32_t id = 0;
    while (g_variant_iter_next(&iter, "i", &id)) items.push_back(id);
    // The ids and names are copied into vectors first, so both variants can be released before the
    // reply.
    GVariant* answer = tray_menu_group_properties(items, string_list(names));
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, answer);
}

void get_property(GVariant* parameters, GDBusMethodInvocation* invocation) {
    std::int32_t id = 0;
    const gchar* name = nullptr;
    // "&s" borrows the name from `parameters`; it must not be freed, and it is used only before
    // the call is answered.
    g_variant_get(parameters, "(i&s)", &id, &name);
    if (!is_menu_item(id)) return return_unknown_item(invocation, id);
    // Asks for this one property, so the dictionary holds one entry, or none when the item lacks
    // it.
    GVariant* properties = item_properties(id, {name});
    GVariant* value = g_variant_lookup_value(properties, name, nullptr);
    // The value looked up has a reference of its own and outlives the dictionary released here.
    g_variant_unref(g_variant_ref_sink(properties));
    // Reached for a valid item without that property, such as "label" on the root or on the
    // separator.
    if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s on menu item %d", name, id);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
}

void about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    GVariantBuilder unknown;
    g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    std::int32_t id = 0;
    while (g_variant_iter_next(&iter, "i", &id)) {
        if (!is_menu_item(id)) g_variant_builder_add(&unknown, "i", id);
    }
    g_variant_unref(ids);
    // The first list, the items needing an update, is empty because the menu is fixed; the second
    // names the ids that do not exist.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &unknown));
}

// Other kinds of event, such as hovering, are ignored, and so are clicks on the root or the
// separator, for which tray_menu_id has no id.
void handle_event(const MenuExport& menu, std::int32_t item, std::string_view kind, std::uint32_t time) {
    if (kind != kClickedEvent) return;
    if (const auto id = tray_menu_id(item)) menu.clicked(*id, time);
}

// The reply goes out before the item acts: Quit ends the process.
void event(const MenuExport& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
    std::int32_t id = 0;
    const gchar* kind = nullptr;
    std::uint32_t time = 0;
    // The null skips the event's data, which nothing here uses.
    g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, &time);
    if (!is_menu_item(id)) return return_unknown_item(invocation, id);
    // Copied before the reply: `kind` points into the parameters, and replying gives up the
    // invocation that holds them.
    const std::string event_kind(kind);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    handle_event(menu, id, event_kind, time);
}

void event_group(const MenuExport& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* events = nullptr;
    g_variant_get(parameters, "(@a(isvu))", &events);
    // Keeps its own copy of the kind, since the string the iterator yields belongs to `events`,
    // which is released before the clicks are handled.
    struct Known {
        std::int32_t id;
        std::string kind;
        std::uint32_t time;
    };
    std::vector<Known> known;
    GVariantBuilder unknown;
    g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
    GVariantIter iter;
    g_variant_iter_init(&iter, events);
    std::int32_t id = 0;
    const gchar* kind = nullptr;
    std::uint32_t time = 0;
    while (g_variant_iter_next(&iter, "(i&svu)", &id, &kind, nullptr, &time)) {
        // One unknown id does not spoil the group: with events for 2 and for an id past the end, 2
        // is still handled and the other is reported back.
        if (is_menu_item(id)) {
            known.push_back({id, kind, time});
        } else {
            g_variant_builder_add(&unknown, "i", id);
        }
    }
    g_variant_unref(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &unknown));
    // Runs after the reply for the same reason as in event, and in the order the panel sent the
    // events.
    for (const Known& event : known) handle_event(menu, event.id, event.kind, event.time);
}

// A null return must come with `error` set, which GDBus then sends to the caller. The values
// returned are floating and taken over by GDBus.
GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GError** error, gpointer) {
    const std::string_view property(name);
    if (property == "Version") return g_variant_new_uint32(kMenuVersion);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", name);
    return nullptr;
}

// Each branch has to answer the invocation exactly once, or the panel would wait until its call
// times out.
void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& menu = *static_cast<MenuExport*>(data);
    const std::string_view name(method);
    if (name == "GetLayout") {
        get_layout(parameters, invocation);
    } else if (name == "GetGroupProperties") {
        get_group_properties(parameters, invocation);
    } else if (name == "GetProperty") {
        get_property(parameters, invocation);
    } else if (name == "Event") {
        event(menu, parameters, invocation);
    } else if (name == "EventGroup") {
        event_group(menu, parameters, invocation);
    } else if (name == "AboutToShow") {
        // FALSE tells the panel that the layout it already has is still good.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        about_to_show_group(parameters, invocation);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s",
                                              method);
    }
}

// There is no setter, as the XML declares its properties read-only.
constexpr GDBusInterfaceVTable kMenuVtable = {on_menu_call, on_menu_property, nullptr, {}};

}  // namespace

void export_tray_menu(GDBusConnection* bus, TrayMenuClicked clicked) {
    // Null only if the XML does not parse; the menu is then not exported.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    if (!node) return;
    g_dbus_connection_register_object(
        bus, std::string(kTrayMenuPath).c_str(), node->interfaces[0], &kMenuVtable,
        new MenuExport{std::move(clicked)}, [](gpointer data) { delete static_cast<MenuExport*>(data); },
        nullptr);
    // The registration keeps its own reference to the interface description, so the node can go.
    g_dbus_node_info_unref(node);
}

}  // namespace zeld::ui::gtk
