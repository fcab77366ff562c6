#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace zeld::app {

// The one page-to-shell command.
inline constexpr std::string_view kOpenLogDirectoryCommand = "open_log_directory";

// Creates the logs folder under `data_home` (with its missing parents) and opens
// it in the file manager, without waiting.
std::expected<void, platform::SystemError> reveal_log_directory(const std::filesystem::path& data_home);

// Hands an http or https address to the default browser, without waiting; any
// other address is ignored.
std::expected<void, platform::SystemError> open_external_url(const std::string& url);

// The page command: reveals the logs folder of the current data home. Fails with
// the error's text.
std::expected<void, std::string> open_log_directory();

// Runs the page command named `command`; there is no other.
std::expected<void, std::string> run_page_command(std::string_view command);

}  // namespace zeld::app
