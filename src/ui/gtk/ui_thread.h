#pragma once

#include <glib.h>

#include <expected>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace zeld::app {

// Work for the user-interface thread (the one that runs the default main
// context's event loop), from any thread. The thread takes work only while its
// loop runs: `open_ui_thread` when the loop starts, `close_ui_thread` once it has
// ended, both on that thread. Work is queued for the loop and never runs on the
// thread that posts it; what is still queued when the loop ends is dropped unrun.
void open_ui_thread();
void close_ui_thread();

// Queues `work` and returns at once; false when the loop is not running.
bool post_to_ui_thread(std::move_only_function<void()> work);

// A request that the loop did not take: it had ended (or not yet started).
struct UiThreadGone {};

// Runs `work` on the user-interface thread and waits for its result. Called on
// that thread while it runs the loop, it runs at once.
template <class Work>
auto run_on_ui_thread(Work work) -> std::expected<std::invoke_result_t<Work&>, UiThreadGone> {
    using Result = std::invoke_result_t<Work&>;
    if (g_main_context_is_owner(g_main_context_default())) {
        if constexpr (std::is_void_v<Result>) {
            work();
            return {};
        } else {
            return work();
        }
    }
    std::promise<Result> promise;
    auto answer = promise.get_future();
    const bool posted = post_to_ui_thread([&work, promise = std::move(promise)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
            promise.set_value();
        } else {
            promise.set_value(work());
        }
    });
    if (!posted) return std::unexpected(UiThreadGone{});
    try {
        if constexpr (std::is_void_v<Result>) {
            answer.get();
            return {};
        } else {
            return answer.get();
        }
    } catch (const std::future_error&) {  // dropped unrun when the loop ended
        return std::unexpected(UiThreadGone{});
    }
}

}  // namespace zeld::app
