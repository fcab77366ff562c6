/*
 * Turns a page command or an outside address into a launch on the desktop. A command name is
 * compared with the one known name, then the data home is resolved, its logs folder created and
 * handed to the file manager. Errors stay typed on the way and become text in open_log_directory.
 */
#include "app/commands.h"

#include "app/navigation.h"
#include "bootpage/app_config.h"
#include "core/messages.h"
#include "paths/paths.h"
#include "platform/opener.h"

namespace zeld::app {

std::expected<void, platform::SystemError> reveal_log_directory(const std::filesystem::path& data_home) {
    const auto logs = paths::create_logs_dir(data_home);
    if (!logs) return std::unexpected(logs.error());
    return platform::launch_folder_opener(*logs);
}

std::expected<void, platform::SystemError> open_external_url(const std::string& url) {
    if (!is_web_url(url)) return {};
    return platform::launch_opener(url);
}

std::expected<void, std::string> open_log_directory() {
    const auto revealed =
        reveal_log_directory(paths::data_home_dir(bootpage::app_config().identity.data_home));
    if (!revealed) return std::unexpected(revealed.error().text());
    return {};
}

std::expected<void, std::string> run_page_command(std::string_view command) {
    if (command == kOpenLogDirectoryCommand) return open_log_directory();
    return std::unexpected(messages::with_prefix(messages::kUnknownCommandPrefix, command));
}

}  // namespace zeld::app
