// The boot starts ahead of the user interface: setup starts the boot thread
// first, and nothing the boot does before the sidecar's launch waits for the
// user-interface thread. A user interface that takes its time making the window
// (WebKit starting its processes) must not hold the sidecar back.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/setup.h"
#include "state/sidecar_slot.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace zeld::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;

constexpr const char* kNode = "/usr/bin/node";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A user interface whose loop never runs while the window is being made: work
// posted to it waits in a queue that nothing drains until the test closes it
// (the work is then dropped, as when a loop ends). Making the window runs
// `while_making_the_window` on the setup thread.
class SlowUserInterface final : public ui::UserInterface {
public:
    std::function<void()> while_making_the_window;

    ui::BootPageOrigin boot_page_origin() const override { return {"zeld", "localhost"}; }
    bool guards_single_instance() override { return true; }
    std::expected<int, std::string> run(const bootpage::Identity&, ui::ShellHandlers) override { return 0; }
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
        if (while_making_the_window) while_making_the_window();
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

TEST(BootStart, TheSidecarIsLaunchedWhileTheWindowIsStillBeingMade) {
    if (!fs::exists(kNode)) GTEST_SKIP() << "needs " << kNode;
    const fs::path dir = testing_support::make_temp_dir("zeld-boot-start-");
    fs::create_directories(dir / "workspace");
    const EnvGuard home("ZEL_HOME", (dir / "home").string());
    const EnvGuard workspace("ZEL_WORKSPACE", (dir / "workspace").string());
    const EnvGuard legacy("ZEL_LEGACY_HOME", (dir / "no-legacy-home").string());
    const EnvGuard runtime("ZEL_NODE_PATH", std::string(kNode));
    const EnvGuard entry("ZEL_WEB_BIN", std::string(ZELD_FIXTURES_DIR) + "/contract-sidecar.js");

    auto owned = std::make_unique<SlowUserInterface>();
    SlowUserInterface& ui = *owned;
    auto* app = new App(std::move(owned));  // lives until the process ends, as the shell's does
    app->register_state(std::make_shared<AppState>());
    AppState& state = *app->find_state();
    auto sidecar_stored = [&state] {
        return state.sidecar.with([](auto& sidecar) { return sidecar.has_value(); });
    };

    // A boot that fails stops the shell's sidecar, which marks the shutdown.
    bool launched_while_making_the_window = false;
    ui.while_making_the_window = [&] {
        wait_until([&] { return sidecar_stored() || state.shutting_down.load(); }, 20s);
        launched_while_making_the_window = sidecar_stored();
    };
    const auto done = setup(*app);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(launched_while_making_the_window)
        << "the sidecar was not launched while the user interface was busy making the window";

    ui.close();
    state::stop_sidecar(state);
    // The boot ends on its own once it finds the sidecar stopped; it is never joined.
    state.boot_thread.with([](std::optional<std::thread>& thread) {
        if (thread && thread->joinable()) thread->detach();
    });
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace zeld::app
