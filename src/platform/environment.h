#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeld::platform {

// The value of one of this process's environment variables as UTF-8 text;
// nothing when it is unset or not valid Unicode. An empty value is returned as
// it is. Names are matched as the platform does (without regard to case on
// Windows).
std::optional<std::string> environment_text(std::string_view name);

// The folders named by PATH, split by the platform's search-path rules (":" on
// POSIX; ";" on Windows, where double quotes group a folder that contains ";"
// and are removed). PATH is taken as raw system text, not only valid Unicode.
// Empty when PATH is unset.
std::vector<std::filesystem::path> search_path_folders();

// Sets an environment variable of this process, or removes it when `value` is
// nothing.
void set_environment_variable(std::string_view name, const std::optional<std::string>& value);

}  // namespace zeld::platform
