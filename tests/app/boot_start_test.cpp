// The boot starts ahead of the user interface: the shell starts the boot thread
// before the user interface runs (loads and initialises its toolkit), and nothing
// the boot does before the sidecar's launch waits for the user-interface thread.
// A user interface that takes its time starting (GTK and WebKit initialising) or
// making the window (WebKit starting its processes) must not hold the sidecar back.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/run.h"
#include "paths/file_names.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zeld::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;

constexpr const char* kNode = "/usr/bin/node";

// A user interface whose loop never runs: its start (run) takes as long as
// `while_starting` does and then ends, work posted to it waits in a queue that
// nothing drains until the test closes it (the work is then dropped, as when a
// loop ends).
class SlowUserInterface final : public ui::UserInterface {
public:
    std::function<void()> while_starting;

    ui::BootPageOrigin boot_page_origin() const override { return {"zeld", "localhost"}; }
    std::expected<void, std::string> check_can_start() override { return {}; }
    ui::InstanceClaim claim_single_instance(const bootpage::Identity&) override {
        return ui::InstanceClaim::Primary;
    }
    std::expected<int, std::string> run(const bootpage::Identity&, ui::ShellHandlers) override {
        if (while_starting) while_starting();
        close();
        return 0;
    }
    bool is_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
    bool post(std::move_only_function<void()> work) override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queued_.push_back(std::move(work));
        return true;
    }
    void quit() override {}
    std::expected<void, std::string> create_tray() override { return {}; }
    std::expected<void, std::string> create_main_window(const bootpage::WindowEntry&) override {
        has_window_ = true;
        return {};
    }
    bool has_main_window() const override { return has_window_; }
    void show_window() override {}
    void hide_window() override {}
    void restore_window() override {}
    void focus_window() override {}
    std::string current_url() override { return {}; }
    void navigate(const std::string&) override {}
    void evaluate_script(const std::string&) override {}

    // Ends the loop that never ran: what waits for it learns that it is gone.
    void close() {
        std::deque<std::move_only_function<void()>> dropped;
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queued_);
    }

private:
    const std::thread::id ui_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    bool closed_ = false;
    std::deque<std::move_only_function<void()>> queued_;
    bool has_window_ = false;
};

TEST(BootStart, TheSidecarIsLaunchedWhileTheUserInterfaceIsStillStarting) {
    if (!fs::exists(kNode)) GTEST_SKIP() << "needs " << kNode;
    const fs::path dir = testing_support::make_temp_dir("zeld-boot-start-");
    fs::create_directories(dir / "workspace");
    const EnvGuard home("ZEL_HOME", (dir / "home").string());
    const EnvGuard workspace("ZEL_WORKSPACE", (dir / "workspace").string());
    const EnvGuard legacy("ZEL_LEGACY_HOME", (dir / "no-legacy-home").string());
    const EnvGuard runtime("ZEL_NODE_PATH", std::string(kNode));
    const EnvGuard entry("ZEL_WEB_BIN", std::string(ZELD_FIXTURES_DIR) + "/contract-sidecar.js");

    auto owned = std::make_unique<SlowUserInterface>();
    // The boot writes the pid file as soon as it has launched the sidecar.
    const fs::path pid_file = dir / "home" / paths::kPidFile;
    bool launched_while_starting = false;
    owned->while_starting = [&] {
        launched_while_starting = testing_support::eventually([&] { return fs::exists(pid_file); }, 20s);
    };
    EXPECT_EQ(run(std::move(owned)), 0);
    EXPECT_TRUE(launched_while_starting)
        << "the sidecar was not launched while the user interface was still starting";
    // The boot, never joined, finds the window gone and stops the sidecar.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace zeld::app
