#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/control_group_posix.h"
#include "platform/job.h"
#include "platform/keeper_channel.h"
#include "platform/posix_support_posix.h"
#include "platform/process_tree.h"
#include "platform/signal_stack.h"
#include "text/numbers.h"

// On Linux a job is a keeper process of our own (zeld-keeper): a child
// subreaper in its own session that starts the job's processes as its children,
// collects every orphan below it, and kills the whole tree on request or as soon
// as its end of the channel reports end of file, which happens whenever this
// process closes the job or ends in any way. A guard process above the keeper
// ends the tree should the keeper itself be killed.
//
// Where this process may make a cgroup v2 group, the keeper and its guard run in
// a leaf of their own (the guard joins it as it starts) and every process the
// keeper starts joins the leaf's member group, so every process of the tree
// stays in it even when both are killed. When this process and both helpers
// are killed at the same moment, the leaf outlives them all: the next job made
// below the same group, or the next boot, ends it; with a record, wherever the
// next start runs.
// Ending the tree starts with the kernel's kill of the member group, by this
// process and by the keeper; the leaf as a whole is killed whenever the keeper
// does not answer, and when the job is closed.

namespace zeld::platform {

namespace {

constexpr std::chrono::milliseconds kStartReplyTimeout{10'000};
// A keeper answers a terminate request within milliseconds; one that has not
// answered within this time is stopped, hung or gone, and is not waited for.
constexpr std::chrono::milliseconds kTerminateReplyTimeout{2'000};
constexpr std::chrono::milliseconds kTreeKillTimeout{1'000};
constexpr std::chrono::milliseconds kKeeperExitTimeout{500};

std::expected<std::optional<keeper::Message>, int> receive_within(int socket,
                                                                  std::chrono::milliseconds timeout) {
    pollfd entry{socket, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&entry, 1, static_cast<int>(timeout.count()))) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    if (ready == 0) return std::unexpected(ETIMEDOUT);
    return keeper::receive_message(socket);
}

std::expected<OpenFile, int> duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    return OpenFile(copy);
}

JobStartError containment_error(int code) {
    return {JobStartError::Kind::Containment, SystemError::from_code(code)};
}

keeper::Message spawn_request(const ProcessSpec& launch_spec) {
    std::error_code path_error;
    // A relative program names a file below this process's current folder.
    const std::filesystem::path program = std::filesystem::absolute(launch_spec.program, path_error);
    keeper::SpawnRequest request{path_error ? launch_spec.program.string() : program.string(),
                                 launch_spec.working_dir.string(),
                                 {launch_spec.program.string()},
                                 {}};
    request.arguments.insert(request.arguments.end(), launch_spec.arguments.begin(),
                             launch_spec.arguments.end());
    for (const auto& [name, value] : launch_spec.environment)
        request.environment.push_back(name + "=" + value);
    return keeper::spawn_message(request);
}

// Collects a child that has not ended yet as soon as it ends, on a thread of its own.
void reap_when_ended(ProcessId id) {
    try {
        std::thread([id] {
            use_alternate_signal_stack();
            while (::waitpid(static_cast<pid_t>(id), nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the ended child stays a zombie until this process ends.
    }
}

// The cgroup v2 folder below which jobs make their leaves.
std::optional<std::filesystem::path> group_parent_for(const JobOptions& options) {
    return options.group_parent ? options.group_parent : posix::own_control_group();
}

// A group for the job, or nothing where none can be made. The record first
// names the leaf an earlier job left, which is ended before the record names
// the new one. A leaf that cannot be recorded keeps the job all the same.
std::optional<posix::ControlGroup> group_for(const JobOptions& options) {
    const auto parent = group_parent_for(options);
    if (!parent) return std::nullopt;
    if (options.record) posix::end_recorded_leaf(*options.record);
    auto group = posix::ControlGroup::create(*parent);
    if (!group) return std::nullopt;
    if (options.record) (void)posix::record_leaf(*group, *options.record);
    return std::move(*group);
}

// The thread that starts the guard and then lives as long as the job. The guard
// asks the kernel for a hang-up signal when the thread that started it ends: when
// this process is killed, that comes as soon as this thread has ended, before the
// whole process has (and before the channel reports the end).
class Lifeline {
public:
    Lifeline() = default;
    Lifeline(Lifeline&&) noexcept = default;
    Lifeline& operator=(Lifeline&& other) noexcept {
        if (this != &other) {
            release();
            release_end_ = std::move(other.release_end_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~Lifeline() { release(); }

    // Runs `spawn` (which returns 0 or an errno value and sets the process id) on
    // a new thread that then waits for `release`.
    static std::expected<std::pair<Lifeline, pid_t>, int> start(std::function<int(pid_t&)> spawn) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
        OpenFile held(ends[0]);
        Lifeline lifeline;
        lifeline.release_end_ = OpenFile(ends[1]);
        std::promise<std::pair<int, pid_t>> started;
        auto result = started.get_future();
        try {
            lifeline.thread_ =
                std::thread([&spawn, started = std::move(started), held = std::move(held)]() mutable {
                    use_alternate_signal_stack();
                    pid_t pid = 0;
                    const int error = spawn(pid);
                    started.set_value({error, pid});
                    char byte = 0;
                    while (::read(held.fd(), &byte, 1) < 0 && errno == EINTR) {
                    }
                });
        } catch (const std::system_error& error) {
            return std::unexpected(error.code().value());
        }
        const auto [error, pid] = result.get();
        if (error != 0) return std::unexpected(error);
        return std::pair{std::move(lifeline), pid};
    }

    // Ends the thread, which sends the guard its hang-up signal.
    void release() {
        release_end_ = OpenFile();
        if (thread_.joinable()) thread_.join();
    }

private:
    OpenFile release_end_;
    std::thread thread_;
};

}  // namespace

struct Job::State {
    std::mutex mutex;
    OpenFile channel;
    Process guard;  // the helper process this process started; the keeper is its child
    std::optional<posix::ControlGroup> group;
    Lifeline lifeline;

    // Kills the job's processes in its group at once, where it has one.
    void kill_members() {
        if (group) group->kill_members();
    }

    // Asks the keeper to end the tree; true when it reports that it did.
    bool keeper_terminated() {
        if (!channel.is_open()) return false;
        const keeper::Message request{keeper::MessageType::Terminate, {}, {}};
        if (!keeper::send_message(channel.fd(), request)) return false;
        const auto reply = receive_within(channel.fd(), kTerminateReplyTimeout);
        return reply && *reply && (*reply)->type == keeper::MessageType::Terminated;
    }

    // Ends every process of the job without the keeper's help, the keeper and its
    // guard included; the job takes no more processes.
    void kill_everything() {
        if (!group || !group->kill()) (void)kill_process_tree(guard, kTreeKillTimeout);
        channel = OpenFile();
    }

    // Closing the job: the keeper and its guard see the channel's hang-up and end
    // the tree; should they not end in time, they are ended with it.
    ~State() {
        kill_members();
        channel = OpenFile();
        lifeline.release();
        if (!guard.wait_for_exit(kKeeperExitTimeout)) {
            kill_everything();
            guard.wait_for_exit(kKeeperExitTimeout);
        }
        if (guard.is_running()) {
            reap_when_ended(guard.id());
        } else {
            guard.reap();
        }
        group.reset();  // kills whatever is left in it and removes it
    }
};

Job::Job(std::unique_ptr<State> state) : state_(std::move(state)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;

Job::~Job() = default;

std::expected<Job, SystemError> Job::create(const std::filesystem::path& helper, const JobOptions& options) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected(SystemError::last());
    }
    OpenFile ours(ends[0]);
    OpenFile theirs(ends[1]);

    // The helpers join the leaf, and the keeper's processes its member group; the
    // keeper learns of them through the leaf's folder, which it finds open where
    // it expects it.
    auto group = group_for(options);
    OpenFile leaf;
    if (group) {
        if (auto opened = group->open()) {
            leaf = std::move(*opened);
        } else {
            group.reset();
        }
    }
    posix::SpawnFileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), theirs.fd(), keeper::kChannelFd);
    if (leaf.is_open()) posix_spawn_file_actions_adddup2(actions.get(), leaf.fd(), keeper::kGroupFd);
    posix_spawn_file_actions_addclosefrom_np(actions.get(),
                                             leaf.is_open() ? keeper::kGroupFd + 1 : keeper::kChannelFd + 1);
    const posix::CleanSpawnAttributes attributes;
    std::string program = helper.string();
    std::string name = helper.filename().string();
    char* argv[] = {name.data(), nullptr};
    char* envp[] = {nullptr};
    auto started = Lifeline::start([&](pid_t& pid) {
        return ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, envp);
    });
    if (!started) return std::unexpected(SystemError::from_code(started.error()));
    auto& [lifeline, pid] = *started;

    auto state = std::make_unique<State>();
    state->lifeline = std::move(lifeline);
    state->channel = std::move(ours);
    state->guard = child_process(static_cast<ProcessId>(pid));
    state->group = std::move(group);
    Job job(std::move(state));  // from here on, a failure closes the job again

    // The keeper reports once it runs, and whether both helpers are in the
    // leaf; it starts nothing before it is asked to.
    auto ready = receive_within(job.state_->channel.fd(), kStartReplyTimeout);
    if (!ready) return std::unexpected(SystemError::from_code(ready.error()));
    if (!*ready) return std::unexpected(SystemError::from_code(EPIPE));
    const keeper::Message& message = **ready;
    if (message.type != keeper::MessageType::Ready || message.fields.size() != 1) {
        return std::unexpected(SystemError::from_code(EPROTO));
    }
    // A leaf the helpers could not join keeps nothing of the job.
    if (message.fields[0] != keeper::kInGroup) job.state_->group.reset();
    return job;
}

std::expected<Process, JobStartError> Job::start(const ProcessSpec& launch_spec, int stdout_fd,
                                                 int stderr_fd) {
    std::lock_guard lock(state_->mutex);
    if (!state_->channel.is_open()) return std::unexpected(containment_error(EPIPE));
    keeper::Message request = spawn_request(launch_spec);
    for (const int fd : {stdout_fd, stderr_fd}) {
        auto copy = duplicate(fd);
        if (!copy) return std::unexpected(containment_error(copy.error()));
        request.fds.push_back(std::move(*copy));
    }
    if (auto sent = keeper::send_message(state_->channel.fd(), request); !sent) {
        return std::unexpected(containment_error(sent.error()));
    }
    auto reply = receive_within(state_->channel.fd(), kStartReplyTimeout);
    if (!reply) return std::unexpected(containment_error(reply.error()));
    if (!*reply) return std::unexpected(containment_error(EPIPE));
    keeper::Message& message = **reply;
    if (message.type == keeper::MessageType::SpawnFailed && message.fields.size() == 1) {
        const int code = text::parse_number<int>(message.fields[0]).value_or(EPROTO);
        return std::unexpected(JobStartError{JobStartError::Kind::Spawn, SystemError::from_code(code)});
    }
    if (message.type != keeper::MessageType::Started || message.fields.size() != 1) {
        return std::unexpected(containment_error(EPROTO));
    }
    const auto id = text::parse_number<ProcessId>(message.fields[0]);
    if (!id) return std::unexpected(containment_error(EPROTO));
    if (message.fds.empty()) {
        auto opened = open_process(*id);
        if (opened) return std::move(*opened);
        return Process(*id, OpenFile(), false);
    }
    return Process(*id, std::move(message.fds.front()), false);
}

std::optional<std::filesystem::path> find_containment_helper() {
    const auto is_executable_file = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
    };
    if (const auto folder = current_executable_dir()) {
        const auto beside = *folder / kKeeperProgramName;
        if (is_executable_file(beside)) return beside;
    }
    return std::nullopt;
}

void end_abandoned_jobs(const JobOptions& options) {
    if (options.record) posix::end_recorded_leaf(*options.record);
    if (const auto parent = group_parent_for(options)) posix::end_abandoned_leaves(*parent);
}

std::vector<ProcessId> Job::processes() const {
    std::vector<ProcessId> ids;
    if (!state_) return ids;
    if (state_->group) {
        std::ifstream listed(state_->group->path() / posix::kMemberGroupName / posix::kGroupProcsFile);
        for (std::string line; std::getline(listed, line);) {
            if (const auto id = text::parse_number<ProcessId>(line)) ids.push_back(*id);
        }
        return ids;
    }
    // Without a group: the tree below the keeper, which collects every orphan of it.
    const ProcessId guard = state_->guard.id();
    const auto keepers = child_processes(guard);
    for (const ProcessId id : tree_processes(guard)) {
        if (id != guard && std::ranges::find(keepers, id) == keepers.end()) ids.push_back(id);
    }
    return ids;
}

void Job::terminate() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->kill_members();
    if (!state_->keeper_terminated()) state_->kill_everything();
}

}  // namespace zeld::platform
