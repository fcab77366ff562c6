#include "platform/control_group_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/regular_file.h"

namespace zeld::platform::posix {

namespace {

// Leaves are named "zeld-job-<id of the process that made it>-<number>".
constexpr std::string_view kLeafPrefix = "zeld-job-";
// Killed processes leave their group within milliseconds; this bounds the wait.
constexpr std::chrono::milliseconds kRemoveWait{500};
// How many names a new leaf tries before it gives up.
constexpr int kNameAttempts = 100;

// Writes to one of the kernel's files of the group open as the folder `group`;
// never creates a file. System calls only: safe in a forked child.
int write_group_file(int group, const char* name, const char* text) noexcept {
    const int fd = ::openat(group, name, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const std::size_t size = std::strlen(text);
    const ssize_t written = ::write(fd, text, size);
    const int error = written < 0 ? errno : (static_cast<std::size_t>(written) != size ? EIO : 0);
    ::close(fd);
    return error;
}

std::expected<void, int> write_group_file(const std::filesystem::path& path, const std::string& text) {
    const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::unexpected(errno);
    const int error = write_group_file(folder, path.filename().c_str(), text.c_str());
    ::close(folder);
    if (error != 0) return std::unexpected(error);
    return {};
}

std::filesystem::path members_of(const std::filesystem::path& leaf) { return leaf / kMemberGroupName; }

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

// The names of the leaves this process made and has not removed yet.
class OwnLeaves {
public:
    void add(const std::string& name) {
        std::lock_guard lock(mutex_);
        names_.insert(name);
    }
    void remove(const std::string& name) {
        std::lock_guard lock(mutex_);
        names_.erase(name);
    }
    bool contains(const std::string& name) {
        std::lock_guard lock(mutex_);
        return names_.contains(name);
    }

private:
    std::mutex mutex_;
    std::set<std::string> names_;
};

OwnLeaves& own_leaves() {
    static OwnLeaves leaves;
    return leaves;
}

// A leaf whose shell has ended: no process has the id its name carries, or this
// process has it but did not make the leaf (the shell that made it ended before
// this process got the same id).
bool is_abandoned(const std::string& name) {
    const auto owner = leaf_owner(name);
    if (!owner) return false;
    if (*owner == ::getpid()) return !own_leaves().contains(name);
    return ::kill(*owner, 0) != 0 && errno == ESRCH;
}

// Kills every process in the leaf, members included, waits until they have left
// it and removes both folders.
void end_leaf(const std::filesystem::path& leaf) {
    (void)write_group_file(leaf / "cgroup.kill", "1");
    if (const int folder = ::open(leaf.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        (void)wait_until_empty(folder, kRemoveWait);
        ::close(folder);
    }
    ::rmdir(members_of(leaf).c_str());
    ::rmdir(leaf.c_str());
}

std::string next_leaf_name() {
    static std::atomic<unsigned> counter{0};
    return std::string(kLeafPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::optional<std::string> read_text(const char* path) {
    auto text = read_regular_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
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

void end_abandoned_leaves(const std::filesystem::path& parent) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
         it.increment(error)) {
        if (is_abandoned(it->path().filename().string())) end_leaf(it->path());
    }
}

std::expected<ControlGroup, int> ControlGroup::create(const std::filesystem::path& parent) {
    end_abandoned_leaves(parent);
    // A name may still be taken by a leaf that could not be ended; the next one is free.
    std::filesystem::path leaf;
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        // Counted as this process's own before it exists, so that no other job's
        // clean-up in this process takes it for an abandoned one.
        const std::string name = next_leaf_name();
        own_leaves().add(name);
        leaf = parent / name;
        error = ::mkdir(leaf.c_str(), 0755) == 0 ? 0 : errno;
        if (error != 0) own_leaves().remove(name);
    }
    if (error != 0) return std::unexpected(error);
    // The kernel fills a new group folder with its files; a plain folder has none.
    if (::access((leaf / "cgroup.procs").c_str(), W_OK) != 0 ||
        ::access((leaf / "cgroup.kill").c_str(), W_OK) != 0) {
        ::rmdir(leaf.c_str());
        own_leaves().remove(leaf.filename().string());
        return std::unexpected(ENOTSUP);
    }
    ControlGroup group(std::move(leaf));
    if (::mkdir(members_of(group.path_).c_str(), 0755) != 0) return std::unexpected(errno);
    return group;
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

std::expected<OpenFile, int> ControlGroup::open() const {
    const int folder = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::unexpected(errno);
    return OpenFile(folder);
}

bool ControlGroup::kill_members() {
    return write_group_file(members_of(path_) / "cgroup.kill", "1").has_value();
}

bool ControlGroup::kill() { return write_group_file(path_ / "cgroup.kill", "1").has_value(); }

// Killed processes leave their group within milliseconds, then both folders go.
void ControlGroup::remove() {
    if (path_.empty()) return;
    end_leaf(path_);
    own_leaves().remove(path_.filename().string());
    path_.clear();
}

bool join_group(int group) noexcept { return write_group_file(group, "cgroup.procs", "0") == 0; }

bool kill_group(int group) noexcept { return write_group_file(group, "cgroup.kill", "1") == 0; }

namespace {

// True when the group's "cgroup.events" file, open as `events`, says "populated 0".
bool reads_unpopulated(int events) {
    char text[256];
    const ssize_t got = ::pread(events, text, sizeof text - 1, 0);
    if (got <= 0) return false;
    text[got] = '\0';
    return std::strstr(text, "populated 0") != nullptr;
}

}  // namespace

// The kernel flags "cgroup.events" for poll (POLLPRI) whenever its content changes.
bool wait_until_empty(int group, std::chrono::milliseconds timeout) {
    const int events = ::openat(group, "cgroup.events", O_RDONLY | O_CLOEXEC);
    if (events < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool empty = false;
    while (!(empty = reads_unpopulated(events))) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{events, POLLPRI, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    }
    ::close(events);
    return empty;
}

}  // namespace zeld::platform::posix
