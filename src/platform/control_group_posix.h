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

namespace zeld::platform::posix {

// The group inside each leaf that takes the job's processes. The helpers stay in
// the leaf itself, so the members can be killed without them.
inline constexpr std::string_view kMemberGroupName = "members";

// A shell that ended without closing its job (a crash, a kill, also of its
// helpers at the same moment) leaves its leaf behind, with whatever of the job
// outlived them all. Kills the processes of every such leaf below `parent` and
// removes it. A leaf is abandoned when no process has the id its name carries,
// or when this process has that id but did not make the leaf.
void end_abandoned_leaves(const std::filesystem::path& parent);

class ControlGroup {
public:
    // Makes a new leaf, with its member group, below `parent` (the first name
    // that is free), first ending the abandoned leaves there. Fails (with an errno value)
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
    // The leaf, opened as a folder for join_group and kill_group; its member group
    // is the folder kMemberGroupName inside.
    std::expected<OpenFile, int> open() const;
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
