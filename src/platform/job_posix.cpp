#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include "platform/job.h"
#include "platform/keeper_channel.h"
#include "platform/spawn_support_posix.h"

// On Linux a job is a keeper process of our own (zeld-keeper): a child
// subreaper in its own session that starts the job's processes as its children,
// collects every orphan below it, and kills the whole tree on request or as soon
// as its end of the channel reports end of file, which happens whenever this
// process closes the job or ends in any way.

namespace zeld::platform {

namespace {

constexpr std::string_view kKeeperProgramName = "zeld-keeper";
constexpr std::chrono::milliseconds kStartReplyTimeout{10'000};
constexpr std::chrono::milliseconds kTerminateReplyTimeout{3'000};
constexpr std::chrono::milliseconds kKeeperExitTimeout{2'000};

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

template <class T>
std::optional<T> parse_number(const std::string& text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

JobStartError containment_error(int code) {
    return {JobStartError::Kind::Containment, SystemError::from_code(code)};
}

keeper::Message spawn_request(const ProcessSpec& launch_spec) {
    std::error_code path_error;
    // A relative program names a file below this process's current folder.
    const std::filesystem::path program = std::filesystem::absolute(launch_spec.program, path_error);
    keeper::Message request{keeper::MessageType::Spawn, {}, {}};
    request.fields.push_back(path_error ? launch_spec.program.string() : program.string());
    request.fields.push_back(launch_spec.working_dir.string());
    request.fields.push_back(std::to_string(launch_spec.arguments.size() + 1));
    request.fields.push_back(launch_spec.program.string());
    request.fields.insert(request.fields.end(), launch_spec.arguments.begin(), launch_spec.arguments.end());
    for (const auto& [name, value] : launch_spec.environment) request.fields.push_back(name + "=" + value);
    return request;
}

}  // namespace

struct Job::State {
    std::mutex mutex;
    OpenFile channel;
    Process keeper;
};

Job::Job(std::unique_ptr<State> state) : state_(std::move(state)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;

Job::~Job() {
    if (!state_) return;
    state_->channel = OpenFile();  // the keeper sees end of file and kills the tree
    state_->keeper.wait_for_exit(kKeeperExitTimeout);
    state_->keeper.reap();
}

std::expected<Job, SystemError> Job::create(const std::filesystem::path& helper) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected(SystemError::last());
    }
    OpenFile ours(ends[0]);
    OpenFile theirs(ends[1]);

    posix::SpawnFileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), theirs.fd(), keeper::kChannelFd);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), keeper::kChannelFd + 1);
    const posix::CleanSpawnAttributes attributes;
    std::string program = helper.string();
    std::string name = helper.filename().string();
    char* argv[] = {name.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, envp);
    if (result != 0) return std::unexpected(SystemError::from_code(result));

    auto state = std::make_unique<State>();
    state->channel = std::move(ours);
    state->keeper = child_process(static_cast<ProcessId>(pid));
    return Job(std::move(state));
}

std::expected<Process, JobStartError> Job::start(const ProcessSpec& launch_spec, int stdout_fd,
                                                 int stderr_fd) {
    std::lock_guard lock(state_->mutex);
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
        const int code = parse_number<int>(message.fields[0]).value_or(EPROTO);
        return std::unexpected(JobStartError{JobStartError::Kind::Spawn, SystemError::from_code(code)});
    }
    if (message.type != keeper::MessageType::Started || message.fields.size() != 1) {
        return std::unexpected(containment_error(EPROTO));
    }
    const auto id = parse_number<ProcessId>(message.fields[0]);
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
#ifdef ZELD_KEEPER_BUILD_PATH
    const std::filesystem::path built = ZELD_KEEPER_BUILD_PATH;
    if (is_executable_file(built)) return built;
#endif
    return std::nullopt;
}

void Job::terminate() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    const keeper::Message request{keeper::MessageType::Terminate, {}, {}};
    if (!keeper::send_message(state_->channel.fd(), request)) return;
    (void)receive_within(state_->channel.fd(), kTerminateReplyTimeout);
}

}  // namespace zeld::platform
