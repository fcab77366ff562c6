/*
 * Sets which of the browser's own extras a web view offers. The developer tools setting is written
 * on each call, while the context menu handler is connected only when the policy does not keep the
 * browser extras. That handler edits the menu just before it is shown, removing navigation items
 * and then separators stranded at either end.
 */
#include "ui/gtk/browser_extras.h"

#include <array>

namespace zeld::ui::gtk {
namespace {

constexpr std::array kNavigationActions = {
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD};

bool is_navigation_item(WebKitContextMenuItem* item) {
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    for (const WebKitContextMenuAction navigation : kNavigationActions)
        if (action == navigation) return true;
    return false;
}

// The page's menu stays; only its navigation items go.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    remove_navigation_items(menu);
    // TRUE tells WebKit not to show the menu, so one that held nothing but navigation items does
    // not pop up empty.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void remove_navigation_items(WebKitContextMenu* menu) {
    // Walks a copy because removing an item changes the menu's own list. The copy is shallow, so
    // g_list_free releases its nodes and not the items.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        if (is_navigation_item(item)) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // A separator left first or last (or doubled) by the removal goes too.
    for (;;) {
        // Count and ends are read anew each round, since a removal shifts them. An empty menu must
        // leave here, before count - 1 wraps. A lone separator is both first and last; the first
        // branch removes it and the next round ends the loop.
        const guint count = webkit_context_menu_get_n_items(menu);
        if (count == 0) break;
        WebKitContextMenuItem* first = webkit_context_menu_get_item_at_position(menu, 0);
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
        if (webkit_context_menu_item_is_separator(first)) {
            webkit_context_menu_remove(menu, first);
        } else if (webkit_context_menu_item_is_separator(last)) {
            webkit_context_menu_remove(menu, last);
        } else {
            break;
        }
    }
}

void apply_browser_extras(WebKitWebView* web_view, const bootpage::WebViewPolicy& policy, bool dev_tools) {
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_developer_extras(settings, dev_tools ? TRUE : FALSE);
    if (!policy.browser_extras)
        g_signal_connect(web_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace zeld::ui::gtk
