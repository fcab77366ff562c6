#pragma once

// Where a panel finds the tray icon by name. Panels that draw status notifier
// items only by name (lxqt-panel) look the name up in the desktop's icon theme
// and in the folder the item gives as IconThemePath; the installed .deb puts the
// icons into the desktop's theme, an install or build tree keeps them beside the
// program.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zeld::ui::gtk {

// The icon theme folder beside the program, as an install tree lays it out and
// the build tree copies it: share/icons under `program_folder`.
std::filesystem::path icon_folder_beside(const std::filesystem::path& program_folder);

// True when `folder` holds icons named `name` in its hicolor theme
// (hicolor/<size>/apps/<name>.png or .svg).
bool holds_icon(const std::filesystem::path& folder, std::string_view name);

// The PNG images of `name` in `folder`'s hicolor theme whose size folder
// (<n>x<n>) is larger than `min_size`, smallest first.
std::vector<std::filesystem::path> larger_icon_images(const std::filesystem::path& folder,
                                                      std::string_view name, int min_size);

}  // namespace zeld::ui::gtk
