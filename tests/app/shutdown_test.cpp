// The shared shutdown action once the event loop has ended: the main thread is
// already ending the process, so the action stops the sidecar and returns rather
// than ending the process a second time from its own thread.

#include "app/shutdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "ui/gtk/ui_thread.h"

namespace zeld::app {
namespace {

constexpr int kReturned = 7;

TEST(RequestShutdown, AfterTheLoopHasEndedStopsTheSidecarAndReturnsWithoutEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            App app(ui::make_user_interface());
            app.register_state(std::make_shared<AppState>());
            ui::gtk::open_ui_thread();
            ui::gtk::close_ui_thread();
            // A console event that arrives while main is on its way out.
            std::thread([&app] { request_shutdown(app); }).join();
            std::_Exit(app.find_state()->shutting_down.load() ? kReturned : kReturned + 1);
        },
        testing::ExitedWithCode(kReturned), "");
}

}  // namespace
}  // namespace zeld::app
