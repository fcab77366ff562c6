#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/process_launch.h"
#include "platform/system_error.h"

namespace zeld::platform {

// Why a process could not be started inside a job: the process itself could not
// start (`Spawn`, e.g. a missing program or working folder), or the job's own
// machinery failed (`Containment`; the caller may start the process without it).
struct JobStartError {
    enum class Kind { Spawn, Containment };
    Kind kind;
    SystemError error;
};

// A file of the caller's own (in its data home) where a job records what keeps
// its processes, so that a later start finds what the job left wherever that is
// (Linux: its leaf, also in another group than the later start's own). Written
// whole or not at all: first to `temporary`, then renamed over `file`. Every
// process the caller starts in its jobs carries the environment variable
// `owner_name` with the value `owner_value`; what carries another value is
// never ended through the record.
struct JobRecord {
    std::filesystem::path file;
    std::filesystem::path temporary;
    std::string owner_name;
    std::string owner_value;
};

// Where the platform may keep a job's processes besides its helper. On Linux: a
// kernel control group (cgroup v2) made below `group_parent`, by default below
// this process's own group; where none can be made there (not a group folder,
// not writable) the job relies on its helper alone. With a `record`, the job
// notes its group there (where the platform keeps none, the record is not used).
struct JobOptions {
    std::optional<std::filesystem::path> group_parent;
    std::optional<JobRecord> record;
};

// A containment for a process tree: every process started in it, and every
// process those start, is killed by `terminate` and when the job is closed
// (destroyed, or this process ends for any reason, a crash or kill included).
class Job {
public:
    // `helper` is the containment helper program where the platform needs one
    // (kKeeperProgramName on Linux).
    static std::expected<Job, SystemError> create(const std::filesystem::path& helper,
                                                  const JobOptions& options = {});

    Job(Job&&) noexcept;
    Job& operator=(Job&&) noexcept;
    // Closes the job, which ends its processes. Waits about a second at most and
    // leaves no helper process behind, running or uncollected.
    ~Job();

    // Starts `launch_spec` inside the job with its standard output / error connected to
    // the given descriptors (which stay owned by the caller).
    std::expected<Process, JobStartError> start(const ProcessSpec& launch_spec, NativeHandle stdout_fd,
                                                NativeHandle stderr_fd);

    // The processes running in the job now, its helpers left out: those started
    // in it and every process they started, also those that left their parent
    // (a daemon). Empty when none can be found.
    std::vector<ProcessId> processes() const;

    // Ends every process in the job, within a few seconds whatever state its
    // helper is in; the job stays usable when the helper did it. Failures are ignored.
    void terminate();

    struct State;

private:
    explicit Job(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Ends what jobs of shells that have ended left running: where a job's
// processes can outlive the shell and its helpers (POSIX: a cgroup v2 leaf whose
// shell, keeper and guard were all killed at once), kills them and removes what
// kept them: below the group jobs are made in, and where the record names (its
// processes only when they are the record's owner's). Job::create does it too,
// for the same `options`.
void end_abandoned_jobs(const JobOptions& options = {});

// The program name of the containment helper where the platform needs one (Linux).
inline constexpr std::string_view kKeeperProgramName = "zeld-keeper";

// The containment helper that Job::create needs on this platform, looked up only
// beside the running executable. Nothing when the platform needs one and it is
// not there; an empty path when the platform needs none.
std::optional<std::filesystem::path> find_containment_helper();

}  // namespace zeld::platform
