#pragma once

#include <string_view>

namespace zeld::ui::gtk {

// A notification of the running application on the desktop (GNotification,
// shown by the session's notification server); nothing without a running
// application.
void send_desktop_notification(std::string_view title, std::string_view body);

}  // namespace zeld::ui::gtk
