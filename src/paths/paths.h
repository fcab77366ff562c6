#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zeld::paths {

// The value of an environment variable read as text: unset when missing or not
// valid UTF-8. Empty values are returned as they are.
std::optional<std::string> env_text(const char* name);
// Like env_text, but an empty value also counts as unset (the rule for ZEL_ overrides).
std::optional<std::string> env_override(const char* name);

std::filesystem::path user_home_dir();
std::filesystem::path data_home_dir();
std::vector<std::filesystem::path> resource_roots(const std::filesystem::path& executable);
std::filesystem::path resolve_workspace(const std::filesystem::path& data_home);

// The paths of one boot, filled in as the boot proceeds.
struct AppPaths {
    std::filesystem::path executable;
    std::filesystem::path current_dir;
    std::vector<std::filesystem::path> resource_roots;
    std::filesystem::path data_home;
    std::filesystem::path logs_dir;
    std::filesystem::path workspace;
};

}  // namespace zeld::paths
