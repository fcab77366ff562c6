#include "ui/gtk/ui_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace zeld::ui::gtk {
namespace {

using Work = std::move_only_function<void()>;

// Whether the loop runs and what waits for it, under one lock: nothing is queued
// once the loop has ended.
struct UiQueue {
    std::mutex mutex;
    bool open = false;
    bool drain_scheduled = false;
    std::deque<Work> work;
};

// Never destroyed: threads that are never joined may still post while the process
// exits.
UiQueue& ui_queue() {
    static UiQueue* const queue = new UiQueue;
    return *queue;
}

gboolean drain(gpointer) {
    std::deque<Work> batch;
    {
        UiQueue& queue = ui_queue();
        std::lock_guard lock(queue.mutex);
        batch.swap(queue.work);
        queue.drain_scheduled = false;
    }
    for (Work& work : batch) work();
    return G_SOURCE_REMOVE;
}

// An idle source runs only when the loop dispatches it, on the loop's thread,
// unlike g_main_context_invoke, which runs the work at once on the calling thread
// whenever that thread can take the context (between two loop iterations, or
// after the loop has ended).
void schedule_drain() {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace

void open_ui_thread() {
    UiQueue& queue = ui_queue();
    std::lock_guard lock(queue.mutex);
    queue.open = true;
}

void close_ui_thread() {
    std::deque<Work> dropped;
    UiQueue& queue = ui_queue();
    {
        std::lock_guard lock(queue.mutex);
        queue.open = false;
        dropped.swap(queue.work);
    }
    // Destroyed here, outside the lock: whoever waits for them learns that the
    // loop is gone.
}

bool post_to_ui_thread(Work work) {
    UiQueue& queue = ui_queue();
    std::lock_guard lock(queue.mutex);
    if (!queue.open) return false;
    queue.work.push_back(std::move(work));
    if (!queue.drain_scheduled) {
        schedule_drain();
        queue.drain_scheduled = true;
    }
    return true;
}

// GApplication dispatches what is still pending once more after its loop has
// ended: work for an idle loop is dropped then.
void run_when_idle(Work work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            bool open = false;
            {
                UiQueue& queue = ui_queue();
                std::lock_guard lock(queue.mutex);
                open = queue.open;
            }
            if (open) (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

bool is_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace zeld::ui::gtk
