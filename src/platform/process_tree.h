#pragma once

// The tree of processes below one process, and its session: listed, and ended
// as a whole.

#include <chrono>
#include <cstddef>
#include <expected>
#include <vector>

#include "platform/process.h"
#include "platform/system_error.h"

namespace zeld::platform {

// How the children of a process are found: from the kernel's per-thread lists of
// children, or by a scan of every process's parent id where those lists cannot be
// read (kernels built without them) (`Automatic`); or by the scan alone.
enum class ChildLookup { Automatic, ParentScan };

// The direct children of `id`.
std::vector<ProcessId> child_processes(ProcessId id, ChildLookup lookup = ChildLookup::Automatic);

// `root` (while it runs) and every live process below it, each parent before its
// children. Where parent ids can be reused (Windows), a child counts only when it
// started after its parent.
std::vector<ProcessId> tree_processes(ProcessId root);

// One pass over the tree below `root` (and `root` itself when `include_root`):
// every live process is stopped top-down, so that none can fork away, and then
// killed. Returns how many processes were signalled.
std::size_t kill_tree_pass(ProcessId root, bool include_root, ChildLookup lookup = ChildLookup::Automatic);

// Kills `root` and every process below it, repeating the pass until nothing is
// left or `timeout` has passed. A `root` that has ended already is no failure; fails
// only when `root` exists but cannot be signalled.
std::expected<void, SystemError> kill_process_tree(ProcessId root, std::chrono::milliseconds timeout,
                                                   ChildLookup lookup = ChildLookup::Automatic);

// The same for a process opened as `root`: the root is signalled through its
// handle, and its children are taken only while the handle shows it running, so
// that a later process that takes its id is never touched.
std::expected<void, SystemError> kill_process_tree(const Process& root, std::chrono::milliseconds timeout);

// The live processes of the session that `leader` started (a POSIX session:
// their session id is the leader's id), the leader included while it runs. A
// session lives on after its leader has ended, and its id is not given to a new
// process while any of its processes runs. Empty on a platform without sessions.
std::vector<ProcessId> session_processes(ProcessId leader);

}  // namespace zeld::platform
