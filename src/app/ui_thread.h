#pragma once

#include <glib.h>

#include <future>
#include <type_traits>
#include <utility>

namespace zeld::app {

// Runs `work` on the user-interface thread (the default main context) and waits
// for its result. Called on that thread, it runs at once.
template <class Work>
auto run_on_ui_thread(Work work) -> decltype(work()) {
    using Result = decltype(work());
    struct Call {
        Work work;
        std::promise<Result> promise;
    };
    auto* call = new Call{std::move(work), {}};
    auto answer = call->promise.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            if constexpr (std::is_void_v<Result>) {
                call->work();
                call->promise.set_value();
            } else {
                call->promise.set_value(call->work());
            }
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    return answer.get();
}

// Queues `work` to run on the user-interface thread and returns at once.
template <class Work>
void post_to_ui_thread(Work work) {
    auto* queued = new Work(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace zeld::app
