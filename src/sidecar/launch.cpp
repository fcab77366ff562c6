/*
 * Builds the description of a sidecar start and carries it out. launch_sidecar checks the
 * arguments, prepares the log folder, pipes and cancel event, starts the process in a job if it
 * can, then hands process, job and stop signal to a SidecarHandle::Impl. Two threads read the
 * child's output into one shared log, and the stdout thread first looks for the ready line and
 * reports it through the channel whose receiver the caller gets. Whatever can fail without a
 * process is done before the start, so those failures leave nothing running.
 */
#include "sidecar/launch.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "core/messages.h"
#include "paths/file_names.h"
#include "platform/job.h"
#include "platform/pipe_read.h"
#include "platform/process.h"
#include "platform/process_launch.h"
#include "platform/signal_stack.h"
#include "sidecar/log_capture.h"
#include "sidecar/sidecar_handle_impl.h"
#include "text/utf8.h"

namespace zeld::sidecar {

namespace {

// A missing containment is only reported, and the launch goes on without it.
void report_no_containment(std::string_view error) {
    messages::print_diagnostic(messages::with_prefix(messages::kJobAssignFailedPrefix, error));
}

// `job` is empty when the process was started outside a job.
struct StartedProcess {
    platform::Process process;
    std::optional<platform::Job> job;
};

// Starts the sidecar inside a new job kept by `keeper`; without one when there is
// no keeper or the job cannot be set up.
std::expected<StartedProcess, SidecarLaunchError> start_contained(
    const platform::ProcessSpec& launch_spec, const std::optional<std::filesystem::path>& keeper,
    const platform::JobOptions& options, platform::NativeHandle stdout_fd, platform::NativeHandle stderr_fd) {
    // The chain decides between three outcomes: started in the job, failed for good, or reported
    // and left to the plain start below. Only a Spawn failure ends the launch here, since then the
    // program itself did not start; the other failures concern the job.
    if (!keeper) {
        report_no_containment(messages::keeper_not_found(platform::kKeeperProgramName));
    } else if (auto job = platform::Job::create(*keeper, options); !job) {
        report_no_containment(job.error().text());
    } else if (auto started = job->start(launch_spec, stdout_fd, stderr_fd); started) {
        return StartedProcess{std::move(*started), std::move(*job)};
    } else if (started.error().kind == platform::JobStartError::Kind::Spawn) {
        return std::unexpected(SidecarLaunchError::spawn(started.error().error));
    } else {
        report_no_containment(started.error().error.text());
    }
    auto process = platform::spawn_process(launch_spec, stdout_fd, stderr_fd);
    if (!process) return std::unexpected(SidecarLaunchError::spawn(process.error()));
    return StartedProcess{std::move(*process), std::nullopt};
}

// The creation time, read while the process is known to be the one started.
std::optional<std::uint64_t> creation_time_of(const platform::Process& process) {
    const auto time = platform::process_creation_time(process.id());
    // The running check has to follow the read. A process that is still running afterwards held
    // its id during the read, so the time cannot belong to a later process that was given the same
    // id.
    if (!time || !process.is_running()) return std::nullopt;
    return time;
}

// Both threads share ownership of the log, so it lives until the last reader is done with it. Each
// owns its reader and thereby the read end of its pipe.
void start_readers(SidecarHandle::Impl& impl, const std::filesystem::path& log_path,
                   platform::OpenFile stdout_pipe, platform::OpenFile stderr_pipe, ReadySender sender) {
    // One log for both streams: its batches never interleave, and it is rotated
    // between two of them.
    auto log = std::make_shared<SidecarLog>(log_path);
    LogLineReader stderr_reader(std::move(stderr_pipe), impl.reader_stop);
    impl.readers.emplace_back([log, reader = std::move(stderr_reader)]() mutable {
        // On POSIX systems an alternate signal stack belongs to one thread, so each reader thread
        // sets up its own.
        platform::use_alternate_signal_stack();
        copy_lines_to_log(reader, *log);
    });
    LogLineReader stdout_reader(std::move(stdout_pipe), impl.reader_stop);
    impl.readers.emplace_back([log, reader = std::move(stdout_reader), sender = std::move(sender)]() mutable {
        platform::use_alternate_signal_stack();
        // The sender is destroyed right after the scan and not at the end of the thread, because
        // the copying below lasts as long as the sidecar writes. The same reader carries on, so
        // lines it has already buffered behind the ready line still reach the log.
        scan_for_ready_line(reader, *log, sender);
        { [[maybe_unused]] ReadySender done = std::move(sender); }
        copy_lines_to_log(reader, *log);
    });
}

}  // namespace

// This and the three factories below fill only the member that belongs to their kind and leave the
// others at their defaults. message() picks the member by the same kind, so a new kind needs a
// change in both places.
SidecarLaunchError SidecarLaunchError::overlay_refused(OverlayRefusal refusal) {
    SidecarLaunchError error(Kind::OverlayRefused);
    error.refusal_ = refusal;
    return error;
}

SidecarLaunchError SidecarLaunchError::spawn(platform::SystemError cause) {
    SidecarLaunchError error(Kind::Spawn);
    error.error_ = std::move(cause);
    return error;
}

SidecarLaunchError SidecarLaunchError::ready(ReadyLineError cause) {
    SidecarLaunchError error(Kind::Ready);
    error.ready_ = cause;
    return error;
}

SidecarLaunchError SidecarLaunchError::open_log(platform::SystemError cause) {
    SidecarLaunchError error(Kind::OpenLog);
    error.error_ = std::move(cause);
    return error;
}

std::string SidecarLaunchError::message() const {
    switch (kind_) {
        case Kind::OverlayRefused:
            return std::string(overlay_refusal_message(refusal_));
        case Kind::Spawn:
            return messages::with_prefix(messages::kSpawnFailedPrefix, error_.text());
        case Kind::Ready:
            return std::string(ready_line_message(ready_));
        case Kind::OpenLog:
            return messages::with_prefix(messages::kOpenLogFailedPrefix, error_.text());
    }
    // Reached only if kind_ holds a value outside the enumeration.
    return {};
}

platform::JobOptions job_options_for(const std::filesystem::path& data_home) {
    // The recorded name and value come from the function that also fills the sidecar's
    // environment, so the two agree to the letter as long as both callers pass the same data home.
    auto [name, value] = sidecar_home_variable(data_home);
    platform::JobRecord record{data_home / std::filesystem::path(paths::kJobRecordFile),
                               data_home / std::filesystem::path(paths::kJobRecordTemporaryFile),
                               std::move(name), std::move(value)};
    return {std::nullopt, std::move(record)};
}

SidecarLaunchSpec make_launch_spec(const std::filesystem::path& runtime, const std::filesystem::path& entry,
                                   const std::filesystem::path& workspace,
                                   const std::filesystem::path& data_home, const std::string& token,
                                   const std::string& nonce, std::uint16_t port) {
    SidecarLaunchSpec launch_spec;
    launch_spec.program = runtime;
    // The runtime takes its script as the first argument, so the entry must come before the
    // sidecar's own words. For port 3080 the list becomes: entry, web, --port, 3080, --host,
    // 127.0.0.1.
    launch_spec.arguments.push_back(text::path_text(entry));
    std::ranges::move(sidecar_arguments(port), std::back_inserter(launch_spec.arguments));
    launch_spec.working_dir = workspace;
    // Token and nonce travel in the environment and not on the command line, which other processes
    // can often read.
    launch_spec.explicit_env = shell_set_variables(entry, data_home, token, nonce);
    launch_spec.log_path = data_home / std::filesystem::path(paths::kSidecarLog);
    launch_spec.data_home = data_home;
    return launch_spec;
}

std::optional<std::filesystem::path> find_keeper_program() { return platform::find_containment_helper(); }

std::expected<LaunchedSidecar, SidecarLaunchError> launch_sidecar(const SidecarLaunchSpec& launch_spec) {
    return launch_sidecar(launch_spec, find_keeper_program());
}

std::expected<LaunchedSidecar, SidecarLaunchError> launch_sidecar(
    const SidecarLaunchSpec& launch_spec, const std::optional<std::filesystem::path>& keeper) {
    // Checked before anything is created, so a refused launch leaves no folder, pipe or process
    // behind. The entry path is part of the checked list.
    if (const auto refusal = check_overlay_args(launch_spec.arguments)) {
        return std::unexpected(SidecarLaunchError::overlay_refused(*refusal));
    }
    // A bare file name has no folder to create. A folder that cannot be made ends the launch,
    // whereas a log that later cannot be written only causes a diagnostic in SidecarLog::append.
    if (const auto folder = launch_spec.log_path.parent_path(); !folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return std::unexpected(
                SidecarLaunchError::open_log(platform::SystemError::from_error_code(error)));
    }
    auto stdout_pipe = platform::create_output_pipe();
    if (!stdout_pipe) return std::unexpected(SidecarLaunchError::spawn(stdout_pipe.error()));
    auto stderr_pipe = platform::create_output_pipe();
    if (!stderr_pipe) return std::unexpected(SidecarLaunchError::spawn(stderr_pipe.error()));
    auto cancel = platform::CancelEvent::create();
    if (!cancel) return std::unexpected(SidecarLaunchError::spawn(cancel.error()));

    // The allow-listed variables are read from this process's environment at this point, so a
    // later launch picks up changes to them.
    const platform::ProcessSpec process_spec{launch_spec.program, launch_spec.arguments,
                                             launch_spec.working_dir,
                                             sidecar_environment(launch_spec.explicit_env)};
    const auto options =
        launch_spec.data_home ? job_options_for(*launch_spec.data_home) : platform::JobOptions{};
    // The child is given the write ends as plain handles; the pipe objects here still own them and
    // must stay open until the start has returned.
    auto started = start_contained(process_spec, keeper, options, stdout_pipe->write_end.fd(),
                                   stderr_pipe->write_end.fd());
    // Only the child may hold the write ends now, so the readers see the end of its output.
    stdout_pipe->write_end = platform::OpenFile();
    stderr_pipe->write_end = platform::OpenFile();
    if (!started) return std::unexpected(started.error());

    auto impl = std::make_unique<SidecarHandle::Impl>();
    // Must come before the next line, which moves the process out of `started`.
    impl->creation_time = creation_time_of(started->process);
    impl->process = std::move(started->process);
    impl->job = std::move(started->job);
    // The stop object is shared by the handle and both readers, so one request reaches both
    // threads.
    impl->reader_stop = std::make_shared<ReaderStop>(std::move(*cancel));
    auto channel = make_ready_channel();
    // Creating a std::thread throws std::system_error when the system has no thread to give. The
    // sidecar is already running then, and the stderr reader may be too, so the half-filled impl
    // still goes into a handle and is not simply dropped.
    try {
        start_readers(*impl, launch_spec.log_path, std::move(stdout_pipe->read_end),
                      std::move(stderr_pipe->read_end), std::move(channel.sender));
    } catch (const std::system_error& error) {
        SidecarHandle unusable(std::move(impl));  // stops the sidecar
        return std::unexpected(
            SidecarLaunchError::spawn(platform::SystemError::from_error_code(error.code())));
    }
    return LaunchedSidecar{SidecarHandle(std::move(impl)), std::move(channel.receiver)};
}

}  // namespace zeld::sidecar
