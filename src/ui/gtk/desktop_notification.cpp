/*
 * Posts a desktop notification through the default GApplication and does nothing if there is none.
 */
#include "ui/gtk/desktop_notification.h"

#include <gio/gio.h>

#include <string>

namespace zeld::ui::gtk {

void send_desktop_notification(std::string_view title, std::string_view body) {
    GApplication* application = g_application_get_default();
    if (!application) return;
    GNotification* notification = g_notification_new(std::string(title).c_str());
    g_notification_set_body(notification, std::string(body).c_str());
    // Sent without an id, so a later notification does not replace this one.
    g_application_send_notification(application, nullptr, notification);
    g_object_unref(notification);
}

}  // namespace zeld::ui::gtk
