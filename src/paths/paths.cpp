/*
 * Works out where the shell's folders lie from environment variables, the desktop state file and
 * the disk. A lookup with several sources tries them in a fixed order and takes the first that
 * yields a value; the home, executable and working folder fall back to "." rather than report an
 * error. The workspace comes last in a boot, because it may depend on a file inside the data home.
 * Only create_logs_dir changes the disk, and only it returns a system error.
 */
#include "paths/paths.h"

#include <cstdint>
#include <string_view>
#include <system_error>

#include "paths/desktop_state.h"
#include "paths/file_names.h"
#include "platform/environment.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "text/utf8.h"

namespace zeld::paths {

namespace {

// The error_code overload keeps a failed lookup from throwing: a missing or unreachable path
// simply counts as no folder.
bool is_existing_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The "workspace" member of the desktop state file when it is a non-empty string
// naming an existing folder; any other outcome yields nothing.
std::optional<std::filesystem::path> workspace_from_state_file(const std::filesystem::path& data_home) {
    // Missing, unreadable, not a regular file (a folder, a pipe) or larger than
    // such a file ever is: nothing.
    const auto text = platform::read_small_regular_file(data_home / kDesktopStateFile);
    if (!text) return std::nullopt;
    const auto value = workspace_from_state_text(*text);
    if (!value) return std::nullopt;
    std::filesystem::path workspace = text::path_from_text(*value);
    if (!is_existing_folder(workspace)) return std::nullopt;
    return workspace;
}

}  // namespace

std::optional<std::string> env_text(const char* name) { return platform::environment_text(name); }

std::optional<std::string> env_override(const char* name) {
    auto value = env_text(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// HOME is asked first on Windows too, so a value set there wins over USERPROFILE.
std::filesystem::path user_home_dir() {
    if (auto home = env_text("HOME")) return text::path_from_text(*home);
    if (auto profile = env_text("USERPROFILE")) return text::path_from_text(*profile);
    return std::filesystem::path(".");
}

// With HOME=/home/a and the folder name "app" this gives /home/a/app; with ZEL_HOME=/data it gives
// /data itself, without the folder name.
std::filesystem::path data_home_dir(std::string_view folder_name) {
    if (auto home = env_override(std::string(kDataHomeVariable).c_str())) return text::path_from_text(*home);
    return user_home_dir() / text::path_from_text(folder_name);
}

std::filesystem::path logs_dir_of(const std::filesystem::path& data_home) { return data_home / kLogsDir; }

// Lists candidates in order without checking that they exist. For /X.app/Contents/MacOS/x they are
// Contents/Resources, Contents/MacOS and Contents/MacOS/resources. The fallback executable "." has
// an empty parent, which leaves an empty path and the relative "resources".
std::vector<std::filesystem::path> resource_roots(const std::filesystem::path& executable) {
    // A path made only of a root (or nothing at all) has no parent folder.
    if (executable.relative_path().empty()) return {};
    const std::filesystem::path folder = executable.parent_path();
    std::vector<std::filesystem::path> roots;
    if (folder.filename() == "MacOS") roots.push_back(folder.parent_path() / "Resources");
    roots.push_back(folder);
    roots.push_back(folder / "resources");
    return roots;
}

// ZEL_WORKSPACE is taken without checking that the folder exists, whereas a remembered workspace
// that has since vanished is passed over for Documents, then for the home folder.
std::filesystem::path resolve_workspace(const std::filesystem::path& data_home) {
    if (auto workspace = env_override("ZEL_WORKSPACE")) return text::path_from_text(*workspace);
    if (auto remembered = workspace_from_state_file(data_home)) return *remembered;
    const std::filesystem::path home = user_home_dir();
    std::filesystem::path documents = home / "Documents";
    if (is_existing_folder(documents)) return documents;
    return home;
}

std::filesystem::path current_executable_path() {
    auto path = platform::current_executable_path();
    if (!path || path->empty()) return std::filesystem::path(".");
    return *path;
}

std::filesystem::path current_folder() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) return std::filesystem::path(".");
    return path;
}

AppPaths app_paths(std::string_view data_home_folder) {
    AppPaths paths;
    paths.executable = current_executable_path();
    paths.current_dir = current_folder();
    // Derived from the executable, so that field must be filled first.
    paths.resource_roots = resource_roots(paths.executable);
    paths.data_home = data_home_dir(data_home_folder);
    return paths;
}

std::expected<std::filesystem::path, platform::SystemError> create_logs_dir(
    const std::filesystem::path& data_home) {
    // Must come before create_directories, which would otherwise create a missing data home
    // itself, with default permissions instead of private ones.
    if (auto home = platform::create_private_folder(data_home); !home) return std::unexpected(home.error());
    std::filesystem::path logs = logs_dir_of(data_home);
    std::error_code error;
    std::filesystem::create_directories(logs, error);
    if (error) return std::unexpected(platform::SystemError::from_error_code(error));
    return logs;
}

}  // namespace zeld::paths
