#pragma once

#include <functional>

namespace zeld::ui::gtk {

// Work for the user-interface thread (the one that runs the default main
// context's event loop), from any thread. The thread takes work only while its
// loop runs: `open_ui_thread` when the loop starts, `close_ui_thread` once it has
// ended, both on that thread. Work is queued for the loop and never runs on the
// thread that posts it; what is still queued when the loop ends is dropped unrun.
void open_ui_thread();
void close_ui_thread();

// Queues `work` and returns at once; false when the loop is not running.
bool post_to_ui_thread(std::move_only_function<void()> work);

// On the loop's thread: runs `work` there once no source of a higher priority
// (posted work, the toolkit's and the web view's events) is ready.
void run_when_idle(std::move_only_function<void()> work);

// True on the thread that owns the default main context (the loop's thread
// while the loop runs).
bool is_ui_thread();

}  // namespace zeld::ui::gtk
