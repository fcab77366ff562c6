#pragma once

// A kernel control group (cgroup v2) leaf for one job, shared by the POSIX job
// service. Every process placed in the leaf, and every process those start, stays
// in it whatever becomes of its parents, and the kernel kills them all at once on
// request (cgroup.kill).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/process.h"

namespace zeld::platform::posix {

// The group inside each leaf that takes the job's processes. The helpers stay in
// the leaf itself, so the members can be killed without them.
inline constexpr std::string_view kMemberGroupName = "members";

class ControlGroup {
public:
    // Makes a new leaf, with its member group, below `parent`, first removing
    // empty leaves that ended processes left there. Fails (with an errno value)
    // when `parent` is not a cgroup v2 folder, is not writable, or the kernel
    // cannot kill a group.
    static std::expected<ControlGroup, int> create(const std::filesystem::path& parent);

    ControlGroup(ControlGroup&& other) noexcept;
    ControlGroup& operator=(ControlGroup&& other) noexcept;
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;
    // Kills what is left in the leaf and removes it.
    ~ControlGroup();

    const std::filesystem::path& path() const { return path_; }
    // Moves the process `id` into the leaf itself (not into its member group).
    std::expected<void, int> add(ProcessId id);
    // The member group, opened as a folder for join_group and kill_group.
    std::expected<OpenFile, int> open_members() const;
    // Kills every process of the member group; true when the kernel took the request.
    bool kill_members();
    // Kills every process in the leaf, members included; true when the kernel took the request.
    bool kill();

private:
    explicit ControlGroup(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();
    std::filesystem::path path_;
};

// The cgroup v2 folder of this process; nothing without a cgroup v2 hierarchy.
std::optional<std::filesystem::path> own_control_group();

// Moves the calling process into the group open as the folder `group`. Makes
// system calls only, so a forked child may call it before it executes a program.
bool join_group(int group) noexcept;

// Kills every process of the group open as the folder `group`; true when the
// kernel took the request.
bool kill_group(int group) noexcept;

// Waits until no process is left in the group open as the folder `group` or
// `timeout` has passed; true when it is empty.
bool wait_until_empty(int group, std::chrono::milliseconds timeout);

}  // namespace zeld::platform::posix
