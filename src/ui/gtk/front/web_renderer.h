#pragma once

// Settings that keep the shell and its web processes small on the machine they
// run on.

#include <filesystem>
#include <string_view>

#include "platform/render_node.h"

namespace zeld::ui::gtk {

// WebKit's switch from GPU buffers (DMA-BUF) to shared memory between the web
// process and the window.
inline constexpr std::string_view kDisableDmabufRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
// GDK's OpenGL switch, and the value that turns it off.
inline constexpr std::string_view kGdkGlVariable = "GDK_GL";
inline constexpr std::string_view kGdkGlDisabled = "disable";

// Without a GPU render node to open, WebKit's DMA-BUF renderer draws in software
// into buffers that cost the web process far more memory than shared memory
// does: the shell then asks for shared memory, unless the user chose either way
// in the environment. Shared memory needs none of the toolkit's OpenGL, so the
// shell then also keeps GDK from probing for it (which loads the GL driver's
// GLX library into the shell), unless the user set GDK's switch. A machine with
// a usable GPU keeps both defaults. Sets the environment, so it runs before any
// thread starts.
void choose_web_renderer(const std::filesystem::path& render_nodes = platform::kRenderNodeFolder);

}  // namespace zeld::ui::gtk
