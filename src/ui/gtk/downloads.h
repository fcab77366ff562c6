#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bootpage/app_config.h"

namespace zeld::ui::gtk {

// Where a download goes: the path the user chose (an existing file there is one
// the save dialog already had them confirm), or nothing when they cancelled.
using SaveAnswer = std::function<void(std::optional<std::filesystem::path> chosen)>;

// What the download handling asks of the desktop, replaceable by tests.
struct DownloadDesktop {
    // Asks where to save `suggested_name`, starting in `folder`; answers later,
    // on the user-interface thread, exactly once.
    std::function<void(GtkWindow* parent, const std::string& suggested_name,
                       const std::filesystem::path& folder, SaveAnswer answer)>
        choose_destination;
    // The user's Downloads folder.
    std::function<std::filesystem::path()> downloads_folder;
    // Tells the user what became of a download (a desktop notification).
    std::function<void(std::string_view title, std::string_view body)> notify;
};

// The platform's own: GTK's native save dialog (the desktop portal's where one
// runs) asking before it overwrites, the XDG Downloads folder (the home folder
// when there is none), and a notification of the running application.
DownloadDesktop platform_download_desktop();

// Every download of `web_view` (a link with Content-Disposition: attachment, an
// <a download>, a blob address) follows `policy`: it asks where to save, or goes
// into the Downloads folder under a name nothing has yet, and says so. A file is
// never overwritten without the user's say: WebKit is told not to, so a file
// made meanwhile under the chosen name fails the download instead.
void handle_downloads(WebKitWebView* web_view, GtkWindow* parent, bootpage::DownloadPolicy policy,
                      DownloadDesktop desktop = platform_download_desktop());

}  // namespace zeld::ui::gtk
