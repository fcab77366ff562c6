/*
 * Checks the search for a usable render node against made-up device folders, so no graphics
 * hardware is needed. Each case shapes a fresh, empty folder, asks whether a node in it can be
 * opened, and deletes it again.
 */
#include "platform/render_node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"

namespace zeld::platform {
namespace {

namespace fs = std::filesystem;

// A plain file stands in for a device node, since opening is what gets tested.
void make_file(const fs::path& path) { std::ofstream(path) << ""; }

// Only a node named renderD… that opens for reading and writing counts.
TEST(RenderNode, OnlyARenderNodeThatOpensCounts) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        bool usable;
    };
    const Case cases[] = {
        {"no such folder", [](const fs::path& folder) { fs::remove(folder); }, false},
        {"empty folder", [](const fs::path&) {}, false},
        {"a card but no render node", [](const fs::path& folder) { make_file(folder / "card0"); }, false},
        {"a render node", [](const fs::path& folder) { make_file(folder / "renderD128"); }, true},
        {"a render node that does not open",
         [](const fs::path& folder) { fs::create_symlink(folder / "gone", folder / "renderD128"); }, false},
        {"a folder by that name, then a node",
         [](const fs::path& folder) {
             // A folder cannot be opened for writing, so the search must go on past a failed
             // candidate to renderD129.
             fs::create_directory(folder / "renderD128");
             make_file(folder / "renderD129");
         },
         true},
    };
    for (const auto& c : cases) {
        const fs::path scratch = testing_support::make_temp_dir("zeld-render-node-");
        const fs::path folder = scratch / "dri";
        // Made before the case runs, because "no such folder" removes it again.
        fs::create_directory(folder);
        c.make(folder);
        EXPECT_EQ(can_open_a_render_node(folder), c.usable) << c.name;
        fs::remove_all(scratch);
    }
}

}  // namespace
}  // namespace zeld::platform
