#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.h"

namespace zeld::paths {

// The value of an environment variable read as text: unset when missing or not
// valid UTF-8. Empty values are returned as they are.
std::optional<std::string> env_text(const char* name);
// Like env_text, but an empty value also counts as unset (the rule for ZEL_ overrides).
std::optional<std::string> env_override(const char* name);

// The variable that names the data home: set by the user to move it, and by this
// program for the sidecar, which works on the same one.
inline constexpr std::string_view kDataHomeVariable = "ZEL_HOME";

std::filesystem::path user_home_dir();
// ZEL_HOME (kDataHomeVariable), else the folder `folder_name` (the application's) in the user's home.
std::filesystem::path data_home_dir(std::string_view folder_name);
std::vector<std::filesystem::path> resource_roots(const std::filesystem::path& executable);
std::filesystem::path resolve_workspace(const std::filesystem::path& data_home);

// The logs folder of a data home (not created).
std::filesystem::path logs_dir_of(const std::filesystem::path& data_home);
// Creates the logs folder of a data home with every missing parent (so also the
// data home itself, which is made private to its owner when it is created here);
// existing folders are fine and keep their permissions. Returns the logs folder.
std::expected<std::filesystem::path, platform::SystemError> create_logs_dir(
    const std::filesystem::path& data_home);
// Full path of the running program; "." when the system cannot report it.
std::filesystem::path current_executable_path();
// The process's working folder; "." when the system cannot report it.
std::filesystem::path current_folder();

// The paths of one boot that are known before it starts (the workspace is not:
// it may be remembered in the data home, which the boot prepares first).
struct AppPaths {
    std::filesystem::path executable;
    std::filesystem::path current_dir;
    std::vector<std::filesystem::path> resource_roots;
    std::filesystem::path data_home;
};

// This process's AppPaths, with the data home of the application folder
// `data_home_folder` (data_home_dir). Reads the system, creates nothing.
AppPaths app_paths(std::string_view data_home_folder);

}  // namespace zeld::paths
