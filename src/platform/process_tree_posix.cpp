#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>
#include <thread>

#include "platform/posix_support_posix.h"
#include "platform/proc_files_posix.h"
#include "platform/process_tree.h"

namespace zeld::platform {

namespace {

using posix::is_live;
using text::parse_number;
using posix::pidfd_send_signal;

// The children of `id` found by reading every process's parent id; for kernels
// that keep no per-thread lists of children.
std::vector<ProcessId> children_by_parent_scan(ProcessId id) {
    return posix::processes_whose_stat([id](const std::vector<std::string>& fields) {
        return fields.size() > 1 && parse_number<ProcessId>(fields[1]) == id;
    });
}

// The children of `id` from the kernel's per-thread lists; nothing when a list
// cannot be read (the kernel may keep none).
std::optional<std::vector<ProcessId>> children_by_kernel_lists(ProcessId id) {
    std::vector<ProcessId> children;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(id) + "/task";
    std::filesystem::directory_iterator it(tasks, error);
    if (error) return std::nullopt;
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const auto text = posix::read_proc_file((it->path() / "children").string());
        if (!text) return std::nullopt;
        std::istringstream words(*text);
        for (std::string word; words >> word;) {
            if (const auto child = parse_number<ProcessId>(word)) children.push_back(*child);
        }
    }
    return children;
}

// Stops `id` (unless it is the excluded root), then walks its children, so that
// the list comes out top-down.
void collect_tree(ProcessId id, bool stop_this, ChildLookup lookup, std::set<ProcessId>& seen,
                  std::vector<ProcessId>& order) {
    if (!seen.insert(id).second) return;
    if (stop_this) {
        if (!is_live(id)) return;
        ::kill(static_cast<pid_t>(id), SIGSTOP);
        order.push_back(id);
    }
    for (const ProcessId child : child_processes(id, lookup)) collect_tree(child, true, lookup, seen, order);
}

// One pass; the ids of the processes it signalled are added to `signalled`.
std::size_t kill_tree_pass(ProcessId root, bool include_root, ChildLookup lookup,
                           std::set<ProcessId>& signalled) {
    std::set<ProcessId> seen;
    std::vector<ProcessId> order;
    collect_tree(root, include_root, lookup, seen, order);
    for (const ProcessId id : order) ::kill(static_cast<pid_t>(id), SIGKILL);
    signalled.insert(order.begin(), order.end());
    return order.size();
}

}  // namespace

std::vector<ProcessId> child_processes(ProcessId id, ChildLookup lookup) {
    if (lookup == ChildLookup::Automatic) {
        if (auto listed = children_by_kernel_lists(id)) return std::move(*listed);
    }
    return children_by_parent_scan(id);
}

std::vector<ProcessId> tree_processes(ProcessId root) {
    std::vector<ProcessId> tree;
    if (!is_live(root)) return tree;
    std::set<ProcessId> seen{root};
    tree.push_back(root);
    for (std::size_t next = 0; next < tree.size(); ++next) {
        for (const ProcessId child : child_processes(tree[next])) {
            if (seen.insert(child).second && is_live(child)) tree.push_back(child);
        }
    }
    return tree;
}

std::size_t kill_tree_pass(ProcessId root, bool include_root, ChildLookup lookup) {
    std::set<ProcessId> signalled;
    return kill_tree_pass(root, include_root, lookup, signalled);
}

namespace {

// Stops the root through its handle, then the tree below it top-down; the list
// holds the processes below the root. Empty when the root has ended.
std::vector<ProcessId> stop_tree_below(const Process& root) {
    std::vector<ProcessId> order;
    if (pidfd_send_signal(root.handle().fd(), SIGSTOP) != 0) return order;
    const auto children = child_processes(root.id());
    // Still running after its children were read: they were its own. A stopped
    // process does not collect its ended children, so their ids stay theirs.
    if (!root.is_running()) return order;
    std::set<ProcessId> seen{root.id()};
    for (const ProcessId child : children) collect_tree(child, true, ChildLookup::Automatic, seen, order);
    return order;
}

}  // namespace

std::expected<void, SystemError> kill_process_tree(const Process& root, std::chrono::milliseconds timeout) {
    if (!root.handle().is_open()) return kill_process_tree(root.id(), timeout);
    if (pidfd_send_signal(root.handle().fd(), 0) != 0) {
        const int error = errno;
        if (error == ESRCH) return {};  // it has ended already: nothing is left to kill
        return std::unexpected(SystemError::from_code(error));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::set<ProcessId> signalled;
    while (true) {
        const bool root_running = root.is_running();
        const auto below = root_running ? stop_tree_below(root) : std::vector<ProcessId>{};
        if (root_running) root.kill();
        for (const ProcessId id : below) ::kill(static_cast<pid_t>(id), SIGKILL);
        signalled.insert(below.begin(), below.end());
        if (!root_running && std::ranges::none_of(signalled, is_live)) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (root_running) {
            (void)root.wait_for_exit(std::chrono::milliseconds(1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return {};
}

std::vector<ProcessId> session_processes(ProcessId leader) {
    return posix::processes_whose_stat([leader](const std::vector<std::string>& fields) {
        return fields.size() > 3 && fields[0] != "Z" && fields[0] != "X" &&
               parse_number<ProcessId>(fields[3]) == leader;
    });
}

std::expected<void, SystemError> kill_process_tree(ProcessId root, std::chrono::milliseconds timeout,
                                                   ChildLookup lookup) {
    if (::kill(static_cast<pid_t>(root), 0) != 0) {
        const int error = errno;
        if (error == ESRCH) return {};  // it has ended already: nothing is left to kill
        return std::unexpected(SystemError::from_code(error));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::set<ProcessId> signalled;
    // A killed process ends a moment later; until then it may still be listed,
    // and its children are re-parented only once it has ended.
    while (kill_tree_pass(root, true, lookup, signalled) > 0 || std::ranges::any_of(signalled, is_live)) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

}  // namespace zeld::platform
