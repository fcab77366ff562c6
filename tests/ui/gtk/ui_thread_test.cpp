// Work for the user-interface thread from other threads: it runs only on the
// thread that runs the default main context's loop, and only while that loop runs.

#include "ui/gtk/ui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "ui/gtk/gtk_user_interface.h"

namespace zeld::ui::gtk {
namespace {

using namespace std::chrono_literals;

// This thread stands for the user-interface thread; each test opens its loop and
// closes it again.
class UiThread : public ::testing::Test {
protected:
    void SetUp() override { open_ui_thread(); }
    void TearDown() override { close_ui_thread(); }

    GtkUserInterface ui_;

    // Iterates the default main context like the loop does, until `done`.
    static void run_loop_until(const std::atomic<bool>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done.load() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE);
    }
};

TEST_F(UiThread, WorkRunsOnTheLoopsThreadEvenWhileTheLoopIsNotIterating) {
    std::atomic<bool> answered{false};
    std::expected<std::thread::id, UiThreadGone> ran_on;
    std::thread requester([&] {
        ran_on = ui::run_on_ui_thread(ui_, [] { return std::this_thread::get_id(); });
        answered = true;
    });
    // Between two iterations (and after the loop) nobody holds the main context:
    // the request must still wait for the loop.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(answered.load()) << "the work ran on the requesting thread";
    run_loop_until(answered);
    requester.join();
    ASSERT_TRUE(ran_on.has_value());
    EXPECT_EQ(*ran_on, std::this_thread::get_id());
}

TEST_F(UiThread, OnceTheLoopHasEndedWorkIsRefusedAndNeverRuns) {
    std::atomic<bool> ran{false};
    std::atomic<bool> answered{false};
    std::optional<std::expected<void, UiThreadGone>> waiting_answer;
    // One request waits for the loop when it ends, one comes after.
    std::thread waiting([&] {
        waiting_answer = ui::run_on_ui_thread(ui_, [&] { ran = true; });
        answered = true;
    });
    std::this_thread::sleep_for(200ms);
    close_ui_thread();
    waiting.join();
    ASSERT_TRUE(waiting_answer.has_value());
    EXPECT_FALSE(waiting_answer->has_value());

    std::expected<void, UiThreadGone> late_answer;
    std::thread([&] { late_answer = ui::run_on_ui_thread(ui_, [&] { ran = true; }); }).join();
    EXPECT_FALSE(late_answer.has_value());
    EXPECT_FALSE(post_to_ui_thread([&] { ran = true; }));

    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(ran.load());
}

TEST_F(UiThread, PostedWorkRunsInOrderOnTheLoop) {
    std::vector<int> order;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(post_to_ui_thread([&order, i] { order.push_back(i); }));
        ASSERT_TRUE(post_to_ui_thread([&done] { done = true; }));
    });
    poster.join();
    EXPECT_TRUE(order.empty());
    run_loop_until(done);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace zeld::ui::gtk
