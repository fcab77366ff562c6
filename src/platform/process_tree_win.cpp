#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <thread>

#include "platform/process_handle_win.h"
#include "platform/process_launch_win.h"
#include "platform/process_tree.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

using win::creation_time_of;
using win::kProcessAccess;

constexpr std::chrono::seconds kTaskkillWait{30};
constexpr wchar_t kTaskkillProgram[] = L"taskkill.exe";

struct ProcessEntry {
    ProcessId id;
    ProcessId parent;
};

std::vector<ProcessEntry> process_list() {
    std::vector<ProcessEntry> entries;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return entries;
    const OpenFile owner = win::owned(snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    return entries;
}

// A live process of the tree, opened, with its creation time.
struct TreeMember {
    ProcessId id;
    OpenFile handle;
    std::uint64_t created;
};

std::optional<TreeMember> open_member(ProcessId id) {
    const HANDLE handle = ::OpenProcess(kProcessAccess, FALSE, id);
    if (handle == nullptr) return std::nullopt;
    TreeMember member{id, win::owned(handle), 0};
    const auto created = creation_time_of(handle);
    if (!created || ::WaitForSingleObject(handle, 0) != WAIT_TIMEOUT) return std::nullopt;
    member.created = *created;
    return member;
}

// The processes below `root`, top-down. A parent id is only a number that may
// have been reused, so a child must have started after its parent.
std::vector<TreeMember> collect_tree(ProcessId root, bool include_root) {
    std::multimap<ProcessId, ProcessId> children;
    for (const auto& entry : process_list()) {
        if (entry.id != entry.parent) children.emplace(entry.parent, entry.id);
    }
    std::vector<TreeMember> members;
    auto root_member = open_member(root);
    if (!root_member) return members;
    std::set<ProcessId> seen{root};
    std::vector<std::size_t> queue;
    const std::uint64_t root_created = root_member->created;
    members.push_back(std::move(*root_member));
    queue.push_back(0);
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const ProcessId parent = members[queue[next]].id;
        const std::uint64_t parent_created = members[queue[next]].created;
        const auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            if (!seen.insert(it->second).second) continue;
            auto member = open_member(it->second);
            if (!member || member->created < parent_created || member->created < root_created) continue;
            members.push_back(std::move(*member));
            queue.push_back(members.size() - 1);
        }
    }
    if (!include_root) members.erase(members.begin());
    return members;
}

// taskkill /PID {root} /T /F, without a console window, its output going
// nowhere; waits for it to end. Its exit status does not matter.
std::expected<void, SystemError> run_taskkill(ProcessId root) {
    const std::filesystem::path program = win::system_folder_program(kTaskkillProgram);
    std::wstring line = win::command_line(program, {"/PID", std::to_string(root), "/T", "/F"});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &started)) {
        return std::unexpected(SystemError::last());
    }
    const OpenFile process = win::owned(started.hProcess);
    const OpenFile thread = win::owned(started.hThread);
    ::WaitForSingleObject(started.hProcess,
                          static_cast<DWORD>(std::chrono::milliseconds(kTaskkillWait).count()));
    return {};
}

}  // namespace

// Windows has no per-process list of children: every lookup scans a snapshot of
// all processes for their parent ids, whatever `ChildLookup` asks for.
std::vector<ProcessId> child_processes(ProcessId id, ChildLookup) {
    std::vector<ProcessId> children;
    for (const auto& entry : process_list()) {
        if (entry.parent == id && entry.id != id) children.push_back(entry.id);
    }
    return children;
}

std::vector<ProcessId> tree_processes(ProcessId root) {
    std::vector<ProcessId> tree;
    for (const auto& member : collect_tree(root, true)) tree.push_back(member.id);
    return tree;
}

std::size_t kill_tree_pass(ProcessId root, bool include_root, ChildLookup) {
    const auto members = collect_tree(root, include_root);
    for (const auto& member : members) ::TerminateProcess(win::as_handle(member.handle.fd()), 1);
    return members.size();
}

std::expected<void, SystemError> kill_process_tree(ProcessId root, std::chrono::milliseconds timeout,
                                                   ChildLookup) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The tree is listed first: once the root is gone its children can no longer
    // be found by their parent id. taskkill /T ends the tree where it can; what
    // is left (all of it where taskkill has no /T, as on Wine) is ended here.
    auto members = collect_tree(root, true);
    if (members.empty()) {
        // Ended already, or there but not ours to end.
        const HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, root);
        if (handle == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
            return std::unexpected(SystemError::from_code(ERROR_ACCESS_DENIED));
        }
        if (handle != nullptr) ::CloseHandle(handle);
        return {};
    }
    if (auto ran = run_taskkill(root); !ran) return ran;
    while (true) {
        for (const auto& member : members) ::TerminateProcess(win::as_handle(member.handle.fd()), 1);
        const bool all_ended = std::ranges::all_of(members, [](const TreeMember& member) {
            return ::WaitForSingleObject(win::as_handle(member.handle.fd()), 0) != WAIT_TIMEOUT;
        });
        if (all_ended || std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (auto& member : collect_tree(root, false)) members.push_back(std::move(member));
    }
}

// A process handle keeps its id from being given to another process while it
// is open, so the id names the root throughout.
std::expected<void, SystemError> kill_process_tree(const Process& root, std::chrono::milliseconds timeout) {
    return kill_process_tree(root.id(), timeout);
}

// Windows processes have no sessions of this kind.
std::vector<ProcessId> session_processes(ProcessId) { return {}; }

}  // namespace zeld::platform
