#pragma once

// Runs this process, for the life of the object, in a cgroup v2 group of its own
// below the group it was in, when that group is writable.
//
// Tests that leave a job's leaf behind on purpose (a shell killed together with
// its keeper and guard) need it: every new job ends the abandoned leaves beside
// its own, so in the group all test programs share, a test running in parallel
// would end that leaf, and what it holds, before the test's own next start does.
// Programs this process starts meanwhile start in the private group, and the
// leaves of their jobs are made below it.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/control_group_posix.h"

namespace zeld::testing_support {

class PrivateControlGroup {
public:
    PrivateControlGroup() {
        const auto own = platform::posix::own_control_group();
        if (!own || ::access(own->c_str(), W_OK) != 0) return;
        static std::atomic<int> counter{0};
        const auto folder =
            *own / ("zeld-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        if (::mkdir(folder.c_str(), 0755) != 0) return;
        if (!move_this_process_to(folder)) {
            ::rmdir(folder.c_str());
            return;
        }
        origin_ = *own;
        folder_ = folder;
    }

    // Back into the group it came from; whatever is left below the private group
    // is killed and its folders removed.
    ~PrivateControlGroup() {
        if (!folder_) return;
        move_this_process_to(*origin_);
        std::ofstream(*folder_ / "cgroup.kill") << "1" << std::flush;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (populated(*folder_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        remove_groups_below(*folder_);
        ::rmdir(folder_->c_str());
    }

    PrivateControlGroup(const PrivateControlGroup&) = delete;
    PrivateControlGroup& operator=(const PrivateControlGroup&) = delete;

    bool active() const { return folder_.has_value(); }

    // Moves this process into the group `name` below the private group, made when
    // missing. Groups entered so stand beside each other as two desktop sessions'
    // scopes do; what this process starts meanwhile starts in the group entered.
    bool enter(const std::string& name) {
        if (!folder_) return false;
        const auto group = *folder_ / name;
        if (::mkdir(group.c_str(), 0755) != 0 && errno != EEXIST) return false;
        return move_this_process_to(group);
    }

    // The folder of the group `name` below the private group.
    std::filesystem::path folder(const std::string& name) const { return *folder_ / name; }

private:
    static bool move_this_process_to(const std::filesystem::path& group) {
        std::ofstream procs(group / "cgroup.procs");
        procs << ::getpid() << std::flush;
        return static_cast<bool>(procs);
    }

    static bool populated(const std::filesystem::path& group) {
        std::ifstream events(group / "cgroup.events");
        for (std::string key, value; events >> key >> value;) {
            if (key == "populated") return value != "0";
        }
        return false;
    }

    // A group's folder is removed with rmdir, once the groups below it are.
    static void remove_groups_below(const std::filesystem::path& group) {
        std::vector<std::filesystem::path> below;
        std::error_code error;
        for (std::filesystem::directory_iterator it(group, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_directory(error)) below.push_back(it->path());
        }
        for (const auto& folder : below) {
            remove_groups_below(folder);
            ::rmdir(folder.c_str());
        }
    }

    std::optional<std::filesystem::path> origin_;
    std::optional<std::filesystem::path> folder_;
};

}  // namespace zeld::testing_support
