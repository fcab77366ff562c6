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

#include "platform/job.h"
#include "platform/open_file.h"

namespace zeld::platform::posix {

// The group inside each leaf that takes the job's processes. The helpers stay in
// the leaf itself, so the members can be killed without them.
inline constexpr std::string_view kMemberGroupName = "members";

// The kernel's files of a group: the processes in it (one id a line; an id
// written there moves that process in) and its switch that kills them all ("1").
inline constexpr const char* kGroupProcsFile = "cgroup.procs";
inline constexpr const char* kGroupKillFile = "cgroup.kill";

// A shell that ended without closing its job (a crash, a kill, also of its
// helpers at the same moment) leaves its leaf behind, with whatever of the job
// outlived them all. Kills the processes of every such leaf below `parent` and
// removes it. A leaf is abandoned when no shell holds its lock any more (the
// shell that made it holds it for as long as the leaf is its own).
void end_abandoned_leaves(const std::filesystem::path& parent);

// The leaf that `record` names, wherever it is in the hierarchy, ended as an
// abandoned one is: when it is still the very leaf recorded (in this boot), no
// shell holds its lock, and none of its processes carries the record's owner
// variable with another value. The record is removed unless the leaf is still
// there afterwards (its shell runs, or it could not be ended).
void end_recorded_leaf(const JobRecord& record);

class ControlGroup;

// Writes where `group` is, and which folder exactly, into the record's file:
// whole or not at all (through its temporary file).
std::expected<void, int> record_leaf(const ControlGroup& group, const JobRecord& record);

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
    friend std::expected<void, int> record_leaf(const ControlGroup& group, const JobRecord& record);
    ControlGroup(std::filesystem::path path, OpenFile hold)
        : path_(std::move(path)), hold_(std::move(hold)) {}
    void remove();
    std::filesystem::path path_;
    OpenFile hold_;  // the leaf's folder, locked while the leaf is this shell's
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
