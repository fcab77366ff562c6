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

// WebKit's DMA-BUF renderer is switched off only where no GPU render node opens,
// and never against the user's own choice.
TEST(WebRenderer, SharedMemoryOnlyWithoutAGpuAndWithoutTheUsersChoice) {
    struct Case {
        const char* name;
        bool render_node;
        std::optional<std::string> users_choice;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"no GPU", false, std::nullopt, "1"},
        {"no GPU, the user wants DMA-BUF", false, "0", "0"},
        {"a GPU", true, std::nullopt, std::nullopt},
        {"a GPU, the user wants shared memory", true, "1", "1"},
    };
    for (const auto& c : cases) {
        const fs::path nodes = testing_support::make_temp_dir("zeld-render-nodes-");
        if (c.render_node) std::ofstream(nodes / "renderD128") << "";
        testing_support::EnvGuard env(std::string(kDisableDmabufRendererVariable), c.users_choice);
        choose_web_renderer(nodes);
        EXPECT_EQ(platform::environment_text(kDisableDmabufRendererVariable), c.chosen) << c.name;
        fs::remove_all(nodes);
    }
}

}  // namespace
}  // namespace zeld::ui::gtk
