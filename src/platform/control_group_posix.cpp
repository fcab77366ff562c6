#include "platform/control_group_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace zeld::platform::posix {

namespace {

// Leaves are named "zeld-job-<id of the process that made it>-<number>".
constexpr std::string_view kLeafPrefix = "zeld-job-";
// Killed processes leave their group within milliseconds; this bounds the wait.
constexpr std::chrono::milliseconds kRemoveWait{500};

// Writes to one of the kernel's files of a group; never creates a file.
std::expected<void, int> write_group_file(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int error = errno;
    ::close(fd);
    if (written < 0) return std::unexpected(error);
    if (static_cast<std::size_t>(written) != text.size()) return std::unexpected(EIO);
    return {};
}

std::optional<pid_t> leaf_owner(std::string_view name) {
    if (!name.starts_with(kLeafPrefix)) return std::nullopt;
    name.remove_prefix(kLeafPrefix.size());
    pid_t owner = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), owner);
    if (error != std::errc{} || end == name.data() + name.size() || *end != '-' || owner <= 0) {
        return std::nullopt;
    }
    return owner;
}

// A shell that ended without closing its job (a crash, a kill) leaves its empty
// leaf behind; removing a leaf that still holds a process fails harmlessly.
void remove_stale_leaves(const std::filesystem::path& parent) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
         it.increment(error)) {
        const auto owner = leaf_owner(it->path().filename().string());
        if (owner && ::kill(*owner, 0) != 0 && errno == ESRCH) ::rmdir(it->path().c_str());
    }
}

std::string next_leaf_name() {
    static std::atomic<unsigned> counter{0};
    return std::string(kLeafPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::optional<std::string> read_text(const char* path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// This process's path in the cgroup v2 hierarchy: the "0::" line of /proc/self/cgroup.
std::optional<std::string> own_group_path() {
    const auto text = read_text("/proc/self/cgroup");
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("0::/")) return line.substr(3);
    }
    return std::nullopt;
}

struct GroupMount {
    std::string root;  // the folder of the hierarchy that is mounted
    std::string mount_point;
};

// The cgroup v2 mount from /proc/self/mountinfo. Each line holds: id, parent id,
// device, root, mount point, options, optional fields ended by "-", then the type.
std::optional<GroupMount> group_mount() {
    const auto text = read_text("/proc/self/mountinfo");
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point, options, field;
        fields >> id >> parent >> device >> root >> mount_point >> options;
        while (fields >> field && field != "-") {
        }
        std::string type;
        if (fields >> type && type == "cgroup2") return GroupMount{root, mount_point};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> own_control_group() {
    const auto own = own_group_path();
    const auto mount = group_mount();
    if (!own || !mount) return std::nullopt;
    // Below the mounted folder only; its own path then continues after that folder.
    const std::string root = mount->root == "/" ? std::string() : mount->root;
    if (!own->starts_with(root)) return std::nullopt;
    const std::string rest = own->substr(root.size());
    if (!rest.empty() && !rest.starts_with('/')) return std::nullopt;
    return std::filesystem::path(mount->mount_point + rest).lexically_normal();
}

std::expected<ControlGroup, int> ControlGroup::create(const std::filesystem::path& parent) {
    remove_stale_leaves(parent);
    std::filesystem::path leaf = parent / next_leaf_name();
    if (::mkdir(leaf.c_str(), 0755) != 0) return std::unexpected(errno);
    // The kernel fills a new group folder with its files; a plain folder has none.
    if (::access((leaf / "cgroup.procs").c_str(), W_OK) != 0 ||
        ::access((leaf / "cgroup.kill").c_str(), W_OK) != 0) {
        ::rmdir(leaf.c_str());
        return std::unexpected(ENOTSUP);
    }
    return ControlGroup(std::move(leaf));
}

ControlGroup::ControlGroup(ControlGroup&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ControlGroup& ControlGroup::operator=(ControlGroup&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

ControlGroup::~ControlGroup() { remove(); }

std::expected<void, int> ControlGroup::add(ProcessId id) {
    return write_group_file(path_ / "cgroup.procs", std::to_string(id));
}

bool ControlGroup::kill() { return write_group_file(path_ / "cgroup.kill", "1").has_value(); }

void ControlGroup::remove() {
    if (path_.empty()) return;
    kill();
    const auto deadline = std::chrono::steady_clock::now() + kRemoveWait;
    while (::rmdir(path_.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    path_.clear();
}

}  // namespace zeld::platform::posix
