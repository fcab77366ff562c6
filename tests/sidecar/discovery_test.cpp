/*
 * Runs the lookups of the Node runtime and of the web entry against small folder trees built on
 * disk, and pins which candidate wins. A table row names files, roots and variables; the loop
 * builds them in a fresh temporary folder, sets the environment through scoped guards, calls the
 * lookup and compares the path or the message of the error. The lookups read the process
 * environment, so the guards must still be in scope at the call. The test of empty PATH entries
 * also switches the working folder of the whole process.
 */
#include "sidecar/discovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "support/env_guard.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

using testing::TempDir;

using ScopedEnv = testing_support::EnvGuard;

// The content is arbitrary, since the results are compared by path. Rows list files such as
// r/bin/node without their folders, so write_file has to create missing parents.
void make_file(const std::filesystem::path& path) { testing::write_file(path, "x"); }

// Paths in a case are relative to the case's temporary folder; "@" in PATH
// entries stands for that folder.
struct RuntimeCase {
    const char* name;
    std::vector<std::string> files;
    // Made as real folders, so that a name such as p1/node can exist without being a file.
    std::vector<std::string> folders;
    std::vector<std::string> roots;
    // No value and an empty string are separate inputs: the second row sets the variable to "" and
    // still expects the search to run.
    std::optional<std::string> zel_node_path;
    std::optional<std::string> path_variable;
    std::optional<std::string> expected;  // relative to the folder, or an exact forced value
};

TEST(DiscoveryTest, FindsTheRuntime) {
    // In the row with three PATH folders, p0 does not exist, p2 holds both names and p1 holds
    // node.exe; p2/node wins because p2 is listed before p1 and node is tried before node.exe.
    const std::vector<RuntimeCase> cases = {
        {"forced path is taken untested", {}, {}, {"r"}, "/does/not/exist/node", "", "/does/not/exist/node"},
        {"empty forced path is ignored", {"r/bin/node"}, {}, {"r"}, "", "", "r/bin/node"},
        {"bin/node wins over bin/node.exe",
         {"r/bin/node", "r/bin/node.exe"},
         {},
         {"r"},
         {},
         "",
         "r/bin/node"},
        {"roots are the outer loop",
         {"r1/_up_/sidecar/dist/bin/node", "r2/bin/node"},
         {},
         {"r1", "r2"},
         {},
         "",
         "r1/_up_/sidecar/dist/bin/node"},
        {"resource root wins over PATH",
         {"r/sidecar/dist/bin/node", "p/node"},
         {},
         {"r"},
         {},
         "@/p",
         "r/sidecar/dist/bin/node"},
        {"PATH folders in order, node before node.exe",
         {"p1/node.exe", "p2/node", "p2/node.exe"},
         {},
         {"r"},
         {},
         "@/p0:@/p2:@/p1",
         "p2/node"},
        {"folders named node or node.exe are skipped",
         {"p2/node.exe"},
         {"p1/node", "p1/node.exe"},
         {},
         {},
         "@/p1:@/p2",
         "p2/node.exe"},
        {"PATH is read as raw bytes", {"p\xff/node"}, {}, {}, {}, "@/p\xff", "p\xff/node"},
        {"nothing anywhere", {"r/lib/node"}, {}, {"r"}, {}, "@/empty", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& file : c.files) make_file(dir / file);
        for (const auto& folder : c.folders) std::filesystem::create_directories(dir / folder);
        std::vector<std::filesystem::path> roots;
        for (const auto& root : c.roots) roots.push_back(dir / root);
        std::optional<std::string> path_variable = c.path_variable;
        // With the folder /tmp/d, "@/p2:@/p1" becomes "/tmp/d/p2:/tmp/d/p1". The next search
        // starts at the inserted text, so the folder's own path must hold no "@".
        for (std::size_t at = 0; path_variable && (at = path_variable->find('@', at)) != std::string::npos;) {
            path_variable->replace(at, 1, dir.path().string());
        }
        // Both guards end with the loop body, before the next row sets the same variables.
        ScopedEnv forced("ZEL_NODE_PATH", c.zel_node_path);
        ScopedEnv search_path("PATH", path_variable);

        const auto found = find_node_runtime(roots);
        if (!c.expected) {
            // Stops the test here if a runtime was found, because error() may be read only when
            // there is no value.
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(discovery_message(found.error()), messages::kNodeRuntimeNotFound);
        } else if (c.expected->starts_with("/")) {
            EXPECT_EQ(found.value(), *c.expected);
        } else {
            EXPECT_EQ(found.value(), dir / *c.expected);
        }
    }
}

// The current folder whose runtime an empty PATH entry would name; restored after.
class InFolder {
public:
    // The old folder is saved by the initializer, before the switch. The new folder must exist,
    // otherwise current_path throws and nothing has changed.
    explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

// ":" holds two empty entries and "::" three. A lookup that read an empty entry as the current
// folder would return cwd/node, which is there to be found.
TEST(DiscoveryTest, EmptyPathEntriesAreNotTheCurrentFolder) {
    TempDir dir;
    make_file(dir / "cwd/node");
    make_file(dir / "p/node");
    // Declared after the temporary folder, so the process leaves that folder before it goes away.
    const InFolder in_cwd(dir / "cwd");
    ScopedEnv forced("ZEL_NODE_PATH", std::nullopt);
    for (const std::string& path_variable :
         {std::string(":"), std::string("::"), ":" + (dir / "empty").string() + ":"}) {
        SCOPED_TRACE(path_variable);
        ScopedEnv search_path("PATH", path_variable);
        EXPECT_FALSE(find_node_runtime({}).has_value());
    }
    // An empty entry is skipped without ending the search: the folder after it still supplies
    // p/node.
    ScopedEnv search_path("PATH", ":" + (dir / "p").string());
    EXPECT_EQ(find_node_runtime({}).value(), dir / "p/node");
}

// The executable and current_dir are relative to the temporary folder, and expected follows the
// same convention as in RuntimeCase.
struct EntryCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> roots;
    std::optional<std::string> zel_web_bin;
    std::string executable;
    std::string current_dir;
    std::optional<std::string> expected;
};

// In the row with two markers, the walk starts at co/inner/bin/zeld. co/inner has the marker but
// no apps/cli/lib/bin.js, so the walk goes on to co, which has both.
TEST(DiscoveryTest, FindsTheWebEntry) {
    const std::vector<EntryCase> cases = {
        {"forced entry is taken untested",
         {},
         {"r"},
         "/nowhere/bin.js",
         "bin/zeld",
         "cwd",
         "/nowhere/bin.js"},
        {"empty forced entry is ignored",
         {"r/app/lib/bin.js"},
         {"r"},
         "",
         "bin/zeld",
         "cwd",
         "r/app/lib/bin.js"},
        {"candidate order within a root",
         {"r/sidecar/dist/app/lib/bin.js", "r/_up_/sidecar/dist/app/lib/bin.js"},
         {"r"},
         {},
         "bin/zeld",
         "cwd",
         "r/sidecar/dist/app/lib/bin.js"},
        {"roots are the outer loop",
         {"r1/_up_/sidecar/dist/app/lib/bin.js", "r2/app/lib/bin.js"},
         {"r1", "r2"},
         {},
         "bin/zeld",
         "cwd",
         "r1/_up_/sidecar/dist/app/lib/bin.js"},
        {"checkout above the executable",
         {"co/pnpm-workspace.yaml", "co/apps/cli/lib/bin.js", "co/target/release/deep/zeld"},
         {"r"},
         {},
         "co/target/release/deep/zeld",
         "cwd",
         "co/apps/cli/lib/bin.js"},
        {"checkout above the current folder",
         {"co/pnpm-workspace.yaml", "co/apps/cli/lib/bin.js", "bin/zeld"},
         {},
         {},
         "bin/zeld",
         "co/packages/x",
         "co/apps/cli/lib/bin.js"},
        {"a marker without the entry does not stop the walk",
         {"co/pnpm-workspace.yaml", "co/apps/cli/lib/bin.js", "co/inner/pnpm-workspace.yaml",
          "co/inner/bin/zeld"},
         {},
         {},
         "co/inner/bin/zeld",
         "cwd",
         "co/apps/cli/lib/bin.js"},
        {"an entry without the marker is no checkout",
         {"co/apps/cli/lib/bin.js", "co/bin/zeld"},
         {},
         {},
         "co/bin/zeld",
         "co",
         std::nullopt},
        {"nothing anywhere", {"bin/zeld"}, {"r"}, {}, "bin/zeld", "cwd", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& file : c.files) make_file(dir / file);
        // Rows may name a current folder that no file implies, such as co/packages/x. The
        // executable is not created unless the row lists it.
        std::filesystem::create_directories(dir / c.current_dir);
        std::vector<std::filesystem::path> roots;
        for (const auto& root : c.roots) roots.push_back(dir / root);
        ScopedEnv forced("ZEL_WEB_BIN", c.zel_web_bin);

        const auto found = find_web_entry(roots, dir / c.executable, dir / c.current_dir);
        if (!c.expected) {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(discovery_message(found.error()), messages::kWebEntryNotFound);
        } else if (c.expected->starts_with("/")) {
            EXPECT_EQ(found.value(), *c.expected);
        } else {
            EXPECT_EQ(found.value(), dir / *c.expected);
        }
    }
}

}  // namespace
}  // namespace zeld::sidecar
