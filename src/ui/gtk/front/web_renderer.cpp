/*
 * Falls back to shared memory through environment variables when no render node opens.
 */
#include "ui/gtk/front/web_renderer.h"

#include "platform/environment.h"

namespace zeld::ui::gtk {

void choose_web_renderer(const std::filesystem::path& render_nodes) {
    // Any value counts as the user's choice, "0" included, and leaves GDK_GL alone too.
    if (platform::environment_text(kDisableDmabufRendererVariable)) return;
    if (platform::can_open_a_render_node(render_nodes)) return;
    platform::set_environment_variable(kDisableDmabufRendererVariable, "1");
    if (!platform::environment_text(kGdkGlVariable))
        platform::set_environment_variable(kGdkGlVariable, std::string(kGdkGlDisabled));
}

}  // namespace zeld::ui::gtk
