#pragma once

// The GTK backend as the program sees it: what comes before the toolkit (the
// display check, the single-instance claim) done here, and everything from the
// event loop on by the backend's module, which `run` opens: the boot, started
// before run, does not wait for GTK and WebKit to load.

#include <atomic>
#include <filesystem>
#include <memory>

#include "ui/gtk/front/early_start.h"
#include "ui/user_interface.h"

namespace zeld::ui::gtk {

class ModuleUserInterface final : public UserInterface {
public:
    explicit ModuleUserInterface(std::filesystem::path module);
    ~ModuleUserInterface() override;

    BootPageOrigin boot_page_origin() const override { return kBootPageOrigin; }
    std::expected<void, std::string> check_can_start() override { return check_display_named(); }
    InstanceClaim claim_single_instance(const bootpage::Identity& identity) override;
    // On two processors or fewer: Node.js and WebKit share them, and node's
    // start is the longer path. With more, the window's own start is, and it does
    // not wait for the launch (which then waits for the module).
    bool launch_before_loading() const override;
    std::expected<int, std::string> run(const bootpage::Identity& identity, ShellHandlers handlers) override;

    // Before the module is open, no loop runs: not the user-interface thread,
    // and nothing can be posted.
    bool is_ui_thread() const override;
    bool post(std::move_only_function<void()> work) override;

    // The user-interface thread's own calls: the loop runs, so the module is open.
    void quit() override { backend().quit(); }
    void when_idle(std::move_only_function<void()> work) override { backend().when_idle(std::move(work)); }
    std::expected<void, std::string> create_tray() override { return backend().create_tray(); }
    std::expected<void, std::string> create_main_window(const bootpage::WindowEntry& entry) override {
        return backend().create_main_window(entry);
    }
    bool has_main_window() const override { return backend().has_main_window(); }
    void show_window() override { backend().show_window(); }
    void hide_window() override { backend().hide_window(); }
    void restore_window() override { backend().restore_window(); }
    void focus_window() override { backend().focus_window(); }
    std::string current_url() override { return backend().current_url(); }
    void navigate(const std::string& url) override { backend().navigate(url); }
    void evaluate_script(const std::string& script) override { backend().evaluate_script(script); }

private:
    UserInterface& backend() const { return *backend_.load(std::memory_order_acquire); }
    std::expected<UserInterface*, std::string> open_module();

    std::filesystem::path module_;
    BusHold claimed_;
    void* handle_ = nullptr;
    // Set once, on the user-interface thread, before its loop runs; read by any thread.
    std::atomic<UserInterface*> backend_ = nullptr;
};

}  // namespace zeld::ui::gtk
