#include "platform/control_group_posix.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/regular_file.h"
#include "text/numbers.h"

namespace zeld::platform::posix {

namespace {

// Leaves are named "zeld-leaf-<id of the process that made it>-<number>". The
// shell that makes one holds an exclusive lock (flock) on the leaf's folder for
// as long as the leaf is its own; the kernel drops the lock the moment that shell
// ends, whatever ends it. A leaf is abandoned when its lock is free: neither a
// reused process id nor one that means another process in another pid namespace
// can make a leaf look alive or dead. The id in the name only keeps the names of
// different shells apart.
constexpr std::string_view kLeafPrefix = "zeld-leaf-";
// Earlier builds named their leaves "zeld-job-<id>-<number>" and held no lock.
constexpr std::string_view kUnlockedLeafPrefix = "zeld-job-";
// Killed processes leave their group within milliseconds; this bounds the wait.
constexpr std::chrono::milliseconds kRemoveWait{500};
// How many names a new leaf tries before it gives up.
constexpr int kNameAttempts = 100;
// A leaf record is a few lines; anything longer is not one.
constexpr std::size_t kRecordLimit = 8 * 1024;
constexpr const char* kBootIdFile = "/proc/sys/kernel/random/boot_id";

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

// The id in a leaf's name "<prefix><id>-<number>"; nothing for any other name.
std::optional<pid_t> leaf_maker(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto maker = text::parse_number<pid_t>(name.substr(0, dash));
    if (!maker || *maker <= 0) return std::nullopt;
    return maker;
}

bool is_leaf_name(std::string_view name) { return leaf_maker(name, kLeafPrefix).has_value(); }

// The leaf's folder opened for its lock; not followed when it is a link.
OpenFile open_leaf(const std::filesystem::path& leaf) {
    return OpenFile(::open(leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool try_lock(const OpenFile& folder) {
    int result = 0;
    while ((result = ::flock(folder.fd(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

// True while `path` names the very folder `folder` has open.
bool names_folder(const std::filesystem::path& path, const OpenFile& folder) {
    struct stat at_path {};
    struct stat opened {};
    return ::stat(path.c_str(), &at_path) == 0 && ::fstat(folder.fd(), &opened) == 0 &&
           at_path.st_dev == opened.st_dev && at_path.st_ino == opened.st_ino;
}

// The ids listed in the group's "cgroup.procs" (those this process can see).
std::vector<pid_t> group_processes(const std::filesystem::path& group) {
    std::vector<pid_t> ids;
    const auto text = read_regular_file(group / kGroupProcsFile);
    if (!text) return ids;
    std::istringstream lines(*text);
    for (pid_t id = 0; lines >> id;) {
        if (id > 0) ids.push_back(id);
    }
    return ids;
}

// Whether a leaf of an earlier build, which held no lock, is abandoned: its keeper
// and guard (which live in the leaf itself, outside its member group) have ended,
// and so has the process whose id its name carries, or this process has that id
// (it makes no such leaves). A live shell in another pid namespace keeps its
// helpers in the leaf, so its leaf is never taken for abandoned.
bool is_abandoned_unlocked_leaf(const std::filesystem::path& leaf, pid_t maker) {
    std::error_code error;
    if (!std::filesystem::exists(leaf / kGroupProcsFile, error)) return false;
    if (!group_processes(leaf).empty()) return false;
    if (maker == ::getpid()) return true;
    return ::kill(maker, 0) != 0 && errno == ESRCH;
}

// Kills every process in the leaf, members included, waits until they have left
// it and removes both folders.
void end_leaf(const std::filesystem::path& leaf) {
    (void)write_group_file(leaf / kGroupKillFile, "1");
    if (const int folder = ::open(leaf.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        (void)wait_until_empty(folder, kRemoveWait);
        ::close(folder);
    }
    ::rmdir(members_of(leaf).c_str());
    ::rmdir(leaf.c_str());
}

// Ends the leaf when it is abandoned. A leaf of this build is held locked
// meanwhile, so that no shell can take it for its own while it is ended.
void end_leaf_if_abandoned(const std::filesystem::path& leaf) {
    const std::string name = leaf.filename().string();
    if (is_leaf_name(name)) {
        const OpenFile held = open_leaf(leaf);
        if (held.is_open() && try_lock(held) && names_folder(leaf, held)) end_leaf(leaf);
    } else if (const auto maker = leaf_maker(name, kUnlockedLeafPrefix)) {
        if (is_abandoned_unlocked_leaf(leaf, *maker)) end_leaf(leaf);
    }
}

std::optional<std::string> read_text(const char* path) {
    auto text = read_regular_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// This boot of the system; a folder's inode number names it only within one boot.
std::optional<std::string> boot_id() {
    auto text = read_text(kBootIdFile);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    if (text->empty()) return std::nullopt;
    return text;
}

// The regular file at `path`, when it holds at most `limit` bytes; links are not followed.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t limit) {
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.is_open() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text(limit + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t got = ::read(file.fd(), text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    if (size > limit) return std::nullopt;
    text.resize(size);
    return text;
}

// What a record says: the boot the leaf was made in, its folder's inode number,
// and its folder. The text is "<boot id>\n<inode>\n<folder>\n".
struct LeafRecord {
    std::string boot;
    ino_t inode = 0;
    std::filesystem::path folder;
};

std::string record_text(const LeafRecord& record) {
    return record.boot + "\n" + std::to_string(record.inode) + "\n" + record.folder.string() + "\n";
}

std::optional<LeafRecord> parse_record(std::string_view text) {
    const auto first = text.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('\n', first + 1);
    if (second == std::string_view::npos || !text.ends_with('\n')) return std::nullopt;
    LeafRecord record;
    record.boot = std::string(text.substr(0, first));
    const auto inode = text::parse_number<decltype(record.inode)>(text.substr(first + 1, second - first - 1));
    if (!inode) return std::nullopt;
    record.inode = *inode;
    record.folder = std::string(text.substr(second + 1, text.size() - second - 2));
    if (record.boot.empty() || !record.folder.is_absolute()) return std::nullopt;
    return record;
}

bool is_group_folder(const OpenFile& folder) {
    struct statfs info {};
    return ::fstatfs(folder.fd(), &info) == 0 && info.f_type == CGROUP2_SUPER_MAGIC;
}

ino_t inode_of(const OpenFile& file) {
    struct stat info {};
    return ::fstat(file.fd(), &info) == 0 ? info.st_ino : 0;
}

// True when no process of the leaf carries the owner's variable with another
// value: processes started with the owner's value, and those that carry none (the
// keeper and its guard, which are started with an empty environment, or a
// process that cleared its own), may be ended.
bool holds_only_processes_of(const std::filesystem::path& leaf, const JobRecord& owner) {
    for (const auto& group : {leaf, members_of(leaf)}) {
        for (const pid_t id : group_processes(group)) {
            const auto value = process_environment_value(static_cast<ProcessId>(id), owner.owner_name);
            if (value && *value != owner.owner_value) return false;
        }
    }
    return true;
}

enum class RecordedLeaf {
    Settled,  // gone, ended, or not the caller's: the record is done with
    Kept,     // still there (its shell runs, or it could not be ended)
};

RecordedLeaf end_leaf_of_record(const JobRecord& owner) {
    const auto text = read_small_regular_file(owner.file, kRecordLimit);
    if (!text) {
        std::error_code error;
        return std::filesystem::exists(owner.file, error) ? RecordedLeaf::Kept : RecordedLeaf::Settled;
    }
    const auto record = parse_record(*text);
    // A leaf outlives no reboot, and a folder's inode number names it within one boot only.
    if (!record || record->boot != boot_id() || !is_leaf_name(record->folder.filename().string())) {
        return RecordedLeaf::Settled;
    }
    const OpenFile held = open_leaf(record->folder);
    // Gone, or another folder has taken its place.
    if (!held.is_open() || !is_group_folder(held) || inode_of(held) != record->inode) {
        return RecordedLeaf::Settled;
    }
    if (!try_lock(held)) return RecordedLeaf::Kept;  // its shell still runs
    if (!names_folder(record->folder, held)) return RecordedLeaf::Settled;
    if (!holds_only_processes_of(record->folder, owner)) return RecordedLeaf::Settled;
    end_leaf(record->folder);
    std::error_code error;
    return std::filesystem::exists(record->folder, error) ? RecordedLeaf::Kept : RecordedLeaf::Settled;
}

std::string next_leaf_name() {
    static std::atomic<unsigned> counter{0};
    return std::string(kLeafPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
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
        end_leaf_if_abandoned(it->path());
    }
}

void end_recorded_leaf(const JobRecord& record) {
    if (end_leaf_of_record(record) == RecordedLeaf::Settled) {
        std::error_code ignored;
        std::filesystem::remove(record.file, ignored);
    }
}

std::expected<void, int> record_leaf(const ControlGroup& group, const JobRecord& record) {
    const auto boot = boot_id();
    if (!boot) return std::unexpected(ENOENT);
    const std::string text = record_text({*boot, inode_of(group.hold_), group.path()});
    auto replaced = replace_file(record.file, record.temporary, text, NewFileAccess::OwnerOnly);
    if (!replaced) return std::unexpected(replaced.error().code());
    return {};
}

std::expected<ControlGroup, int> ControlGroup::create(const std::filesystem::path& parent) {
    end_abandoned_leaves(parent);
    // A name may still be taken by a leaf that could not be ended, or by a shell
    // with the same id in another pid namespace; the next one is free.
    std::filesystem::path leaf;
    OpenFile held;
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        leaf = parent / next_leaf_name();
        if (::mkdir(leaf.c_str(), 0755) != 0) {
            error = errno;
            continue;
        }
        // Until it is locked another shell may take the new leaf for abandoned
        // and remove it: then the lock is refused, or it holds a folder that is gone.
        held = open_leaf(leaf);
        error = held.is_open() && try_lock(held) && names_folder(leaf, held) ? 0 : EEXIST;
    }
    if (error != 0) return std::unexpected(error);
    // The kernel fills a new group folder with its files; a plain folder has none.
    if (::access((leaf / kGroupProcsFile).c_str(), W_OK) != 0 ||
        ::access((leaf / kGroupKillFile).c_str(), W_OK) != 0) {
        ::rmdir(leaf.c_str());
        return std::unexpected(ENOTSUP);
    }
    ControlGroup group(std::move(leaf), std::move(held));
    if (::mkdir(members_of(group.path_).c_str(), 0755) != 0) return std::unexpected(errno);
    return group;
}

ControlGroup::ControlGroup(ControlGroup&& other) noexcept
    : path_(std::exchange(other.path_, {})), hold_(std::move(other.hold_)) {}

ControlGroup& ControlGroup::operator=(ControlGroup&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        hold_ = std::move(other.hold_);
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
    return write_group_file(members_of(path_) / kGroupKillFile, "1").has_value();
}

bool ControlGroup::kill() { return write_group_file(path_ / kGroupKillFile, "1").has_value(); }

// Killed processes leave their group within milliseconds, then both folders go;
// the lock goes last, so that no other shell ends the leaf meanwhile.
void ControlGroup::remove() {
    if (path_.empty()) return;
    end_leaf(path_);
    path_.clear();
    hold_ = OpenFile();
}

bool join_group(int group) noexcept { return write_group_file(group, kGroupProcsFile, "0") == 0; }

bool kill_group(int group) noexcept { return write_group_file(group, kGroupKillFile, "1") == 0; }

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
