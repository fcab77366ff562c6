#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/job.h"
#include "platform/process_launch_win.h"
#include "platform/windows_support_win.h"

// On Windows a job is a Job Object that kills its processes when its last handle
// closes: when the Job is destroyed, or when this process ends in any way.
// Processes started by a member join the job too, so the whole tree is covered.

namespace zeld::platform {
namespace {

bool is_in_job(const OpenFile& process, HANDLE job) {
    BOOL member = FALSE;
    return ::IsProcessInJob(win::as_handle(process.fd()), job, &member) && member;
}

}  // namespace

struct Job::State {
    OpenFile job;
};

Job::Job(std::unique_ptr<State> state) : state_(std::move(state)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;
Job::~Job() = default;  // closing the handle kills every process in the job

// Windows needs no helper, and a Job Object is its own kernel containment.
std::expected<Job, SystemError> Job::create(const std::filesystem::path&, const JobOptions&) {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return std::unexpected(SystemError::last());
    auto state = std::make_unique<State>();
    state->job = win::owned(job);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return std::unexpected(SystemError::last());
    }
    return Job(std::move(state));
}

std::expected<Process, JobStartError> Job::start(const ProcessSpec& launch_spec, NativeHandle stdout_fd,
                                                 NativeHandle stderr_fd) {
    const HANDLE job = win::as_handle(state_->job.fd());
    // Created inside the job, so that a shell ending at any moment leaves nothing
    // outside it; and suspended until then, so that nothing it starts can escape.
    auto child = win::create_suspended(launch_spec, stdout_fd, stderr_fd, state_->job.fd());
    if (!child) {
        // A system without job lists at creation: the child is assigned right
        // after it is made, before it runs.
        child = win::create_suspended(launch_spec, stdout_fd, stderr_fd);
        if (!child) return std::unexpected(JobStartError{JobStartError::Kind::Spawn, child.error()});
    }
    if (!is_in_job(child->process, job) &&
        !::AssignProcessToJobObject(job, win::as_handle(child->process.fd()))) {
        const SystemError error = SystemError::last();
        // It never ran: the caller may start it again without the job.
        ::TerminateProcess(win::as_handle(child->process.fd()), 1);
        return std::unexpected(JobStartError{JobStartError::Kind::Containment, error});
    }
    return win::resume(std::move(*child));
}

std::vector<ProcessId> Job::processes() const {
    std::vector<ProcessId> ids;
    if (!state_) return ids;
    // The list names how many processes the job has; it is read again, larger,
    // while it does not hold them all.
    std::size_t room = 64;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::size_t bytes =
            offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList) + room * sizeof(ULONG_PTR);
        std::vector<ULONG_PTR> buffer((bytes + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        const BOOL read =
            ::QueryInformationJobObject(win::as_handle(state_->job.fd()), JobObjectBasicProcessIdList, list,
                                        static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR)), nullptr);
        if (!read && ::GetLastError() != ERROR_MORE_DATA) return ids;
        if (read && list->NumberOfProcessIdsInList >= list->NumberOfAssignedProcesses) {
            for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
                ids.push_back(static_cast<ProcessId>(list->ProcessIdList[i]));
            }
            return ids;
        }
        room = std::max<std::size_t>(room * 2, list->NumberOfAssignedProcesses + 8);
    }
    return ids;
}

void Job::terminate() {
    if (state_) ::TerminateJobObject(win::as_handle(state_->job.fd()), 1);
}

// A Job Object ends its processes when its last handle closes, whatever ends
// the shell: nothing of it outlives the shell.
void end_abandoned_jobs(const JobOptions&) {}

std::optional<std::filesystem::path> find_containment_helper() { return std::filesystem::path(); }

}  // namespace zeld::platform
