#pragma once

// The machine's GPU render nodes (DRM), through which a program draws on the GPU
// without being the display's owner.

#include <filesystem>

namespace zeld::platform {

// Where the kernel puts the render nodes, named "renderD" and a number.
inline const std::filesystem::path kRenderNodeFolder = "/dev/dri";

// True when this process can open one of the render nodes in `folder` for
// reading and writing: a GPU it may draw with. A machine without a GPU, or a
// sandbox or container without access to one, has none.
bool can_open_a_render_node(const std::filesystem::path& folder = kRenderNodeFolder);

}  // namespace zeld::platform
