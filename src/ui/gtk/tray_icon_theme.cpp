/*
 * Finds icon files by name in the hicolor tree under a given folder. icon_files scans the size
 * folders once for both lookups: holds_icon only asks whether anything turned up, and
 * larger_icon_images filters and sorts the hits by the size in the folder name. Filesystem errors
 * count as nothing found and are not thrown.
 */
#include "ui/gtk/tray_icon_theme.h"

#include <algorithm>
#include <string>
#include <utility>

#include "text/numbers.h"

namespace zeld::ui::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kThemeFolder = "hicolor";
constexpr std::string_view kContextFolder = "apps";

// The size of a size folder such as "128x128"; none for "scalable" and the like.
std::optional<int> square_size(std::string_view folder) {
    const auto cross = folder.find('x');
    // Both halves must match as text: "128x128" passes, while "48x64" and "128x128@2" do not.
    if (cross == std::string_view::npos || folder.substr(0, cross) != folder.substr(cross + 1))
        return std::nullopt;
    const auto size = text::parse_number<int>(folder.substr(0, cross));
    if (!size || *size <= 0) return std::nullopt;
    return size;
}

// Every file of `name` with one of `extensions` in the theme's size folders.
std::vector<std::pair<std::string, fs::path>> icon_files(const fs::path& folder, std::string_view name,
                                                         std::initializer_list<std::string_view> extensions) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code error;
    // A missing theme folder sets the error and gives an empty list; an error midway ends the scan
    // but keeps what was found.
    for (fs::directory_iterator it(folder / kThemeFolder, error), end; !error && it != end;
         it.increment(error)) {
        for (const std::string_view extension : extensions) {
            const fs::path file = it->path() / kContextFolder / (std::string(name) + std::string(extension));
            std::error_code ignored;
            // A separate error code keeps a failed lookup in one size folder from ending the outer
            // loop.
            if (fs::is_regular_file(file, ignored)) found.emplace_back(it->path().filename().string(), file);
        }
    }
    return found;
}

}  // namespace

fs::path icon_folder_beside(const fs::path& program_folder) { return program_folder / "share" / "icons"; }

bool holds_icon(const fs::path& folder, std::string_view name) {
    return !name.empty() && !icon_files(folder, name, {".png", ".svg"}).empty();
}

std::vector<fs::path> larger_icon_images(const fs::path& folder, std::string_view name, int min_size) {
    std::vector<std::pair<int, fs::path>> sized;
    for (auto& [size_folder, file] : icon_files(folder, name, {".png"})) {
        // The comparison is strict: with min_size 48, 48x48 is left out and 64x64 kept.
        if (const auto size = square_size(size_folder); size && *size > min_size)
            sized.emplace_back(*size, file);
    }
    // Directory order is unspecified, so the sizes are sorted as numbers, which puts 64 before 128
    // where folder names as text would not.
    std::sort(sized.begin(), sized.end());
    std::vector<fs::path> images;
    for (auto& [size, file] : sized) images.push_back(std::move(file));
    return images;
}

}  // namespace zeld::ui::gtk
