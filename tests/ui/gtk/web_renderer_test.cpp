/*
 * Runs choose_web_renderer over a table of machines and user settings, then reads back the two
 * environment variables it may set. Each row gets its own temporary folder in place of the
 * system's render nodes, and both guards set up the row's starting environment before the call.
 */
#include "ui/gtk/front/web_renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace zeld::ui::gtk {
namespace {

namespace fs = std::filesystem;

// WebKit's DMA-BUF renderer, and with it GDK's OpenGL, is switched off only
// where no GPU render node opens, and never against the user's own choice.
TEST(WebRenderer, SharedMemoryOnlyWithoutAGpuAndWithoutTheUsersChoice) {
    struct Case {
        const char* name;
        bool render_node;
        // An empty optional means the variable is unset, both before the call and in the expected
        // result.
        std::optional<std::string> users_choice;
        std::optional<std::string> users_gl;
        std::optional<std::string> chosen;
        std::optional<std::string> chosen_gl;
    };
    // The third row shows that the choices are linked: a user's "0" for the first variable also
    // leaves GDK's unset.
    const Case cases[] = {
        {"no GPU", false, std::nullopt, std::nullopt, "1", "disable"},
        {"no GPU, the user set GDK's OpenGL", false, std::nullopt, "gles", "1", "gles"},
        {"no GPU, the user wants DMA-BUF", false, "0", std::nullopt, "0", std::nullopt},
        {"a GPU", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a GPU, the user wants shared memory", true, "1", std::nullopt, "1", std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path nodes = testing_support::make_temp_dir("zeld-render-nodes-");
        // An empty file of this name is enough to count as a render node; without it the folder
        // stays empty.
        if (c.render_node) std::ofstream(nodes / "renderD128") << "";
        testing_support::EnvGuard env(std::string(kDisableDmabufRendererVariable), c.users_choice);
        testing_support::EnvGuard gl(std::string(kGdkGlVariable), c.users_gl);
        choose_web_renderer(nodes);
        EXPECT_EQ(platform::environment_text(kDisableDmabufRendererVariable), c.chosen) << c.name;
        EXPECT_EQ(platform::environment_text(kGdkGlVariable), c.chosen_gl) << c.name;
        fs::remove_all(nodes);
    }
}

}  // namespace
}  // namespace zeld::ui::gtk
