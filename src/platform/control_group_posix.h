#pragma once

// A kernel control group (cgroup v2) leaf for one job, shared by the POSIX job
// service. Every process placed in the leaf, and every process those start, stays
// in it whatever becomes of its parents, and the kernel kills them all at once on
// request (cgroup.kill).

#include <expected>
#include <filesystem>
#include <optional>

#include "platform/process.h"

namespace zeld::platform::posix {

class ControlGroup {
public:
    // Makes a new leaf below `parent`, first removing empty leaves that ended
    // processes left there. Fails (with an errno value) when `parent` is not a
    // cgroup v2 folder, is not writable, or the kernel cannot kill a group.
    static std::expected<ControlGroup, int> create(const std::filesystem::path& parent);

    ControlGroup(ControlGroup&& other) noexcept;
    ControlGroup& operator=(ControlGroup&& other) noexcept;
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;
    // Kills what is left in the leaf and removes it.
    ~ControlGroup();

    const std::filesystem::path& path() const { return path_; }
    // Moves the process `id` into the leaf.
    std::expected<void, int> add(ProcessId id);
    // Kills every process in the leaf; true when the kernel took the request.
    bool kill();

private:
    explicit ControlGroup(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();
    std::filesystem::path path_;
};

// The cgroup v2 folder of this process; nothing without a cgroup v2 hierarchy.
std::optional<std::filesystem::path> own_control_group();

}  // namespace zeld::platform::posix
