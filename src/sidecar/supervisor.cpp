#include "sidecar/supervisor.h"

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "core/messages.h"
#include "paths/file_names.h"
#include "platform/job.h"
#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/process_tree.h"
#include "platform/regular_file.h"
#include "sidecar/launch.h"
#include "sidecar/pid_file.h"
#include "text/utf8.h"

namespace zeld::sidecar {

namespace {

constexpr std::chrono::milliseconds kReapKillLimit{2'000};

std::filesystem::path pid_file_path(const std::filesystem::path& data_home) {
    return data_home / std::string(paths::kPidFile);
}

std::filesystem::path pid_temporary_path(const std::filesystem::path& data_home) {
    return data_home / std::string(paths::kPidTemporaryFile);
}

// What reading the pid file found.
struct PidFileText {
    enum class Kind { Text, Unreadable, TooLarge };
    Kind kind;
    std::string text;
};

// The pid file's text. Unreadable when it is missing, cannot be read, is not a
// regular file (a pipe there would otherwise hold the boot) or is not UTF-8;
// TooLarge, unread, when it holds more than the shell ever writes there.
PidFileText read_pid_file(const std::filesystem::path& path) {
    auto text = platform::read_small_regular_file(path);
    if (!text && platform::is_file_too_large(text.error())) return {PidFileText::Kind::TooLarge, {}};
    if (!text || !text::is_valid_utf8(*text)) return {PidFileText::Kind::Unreadable, {}};
    return {PidFileText::Kind::Text, std::move(*text)};
}

// What is left of the recorded sidecar's session: the sidecar leads a session
// of its own, which outlives it while any of its processes runs, and the session
// id goes to no new process meanwhile. Only the processes that carry this data
// home in their environment, as the sidecar's do, are killed (with their trees).
void kill_session_remains(const PidRecord& record, const std::filesystem::path& data_home) {
    const auto [name, value] = sidecar_home_variable(data_home);
    const auto deadline = std::chrono::steady_clock::now() + kReapKillLimit;
    bool found = true;
    while (found && std::chrono::steady_clock::now() < deadline) {
        found = false;
        for (const platform::ProcessId id : platform::session_processes(record.pid)) {
            const auto process = platform::open_process(id);
            // Read after the open and confirmed running: the environment is the opened process's.
            if (!process || platform::process_environment_value(id, name) != value ||
                !process->is_running()) {
                continue;
            }
            found = true;
            (void)platform::kill_process_tree(*process, kReapKillLimit);
        }
    }
}

// True when the process `id` carries this data home as the sidecar's; false
// also when its environment cannot be read. A copy of the data home (its pid
// file included) may name the live sidecar of the original.
bool carries_data_home(platform::ProcessId id, const std::filesystem::path& data_home) {
    const auto [name, value] = sidecar_home_variable(data_home);
    return platform::process_environment_value(id, name) == value;
}

// Kills the recorded process with its whole tree and what is left of its
// session, but only while the id still names the process that was recorded,
// and that process is this data home's, or no process at all.
void kill_recorded_sidecar(const PidRecord& record, const std::filesystem::path& data_home) {
    if (const auto process = platform::open_process(record.pid)) {
        const auto creation_time = platform::process_creation_time(record.pid);
        const bool ours = carries_data_home(record.pid, data_home);
        // Confirmed running after its creation time and environment were read: both are its own.
        if (!creation_time || *creation_time != record.creation_time || !ours || !process->is_running()) {
            return;
        }
        if (auto killed = platform::kill_process_tree(*process, kReapKillLimit); !killed) {
            messages::print_diagnostic(messages::reaping_failed(record.pid, killed.error().text()));
        }
    }
    kill_session_remains(record, data_home);
}

}  // namespace

void write_pid_file(const std::filesystem::path& data_home, std::uint32_t pid,
                    const std::filesystem::path& entry, std::optional<std::uint64_t> creation_time) {
    // Only a pid file or nothing is replaced: a pipe, device, folder or link in
    // its place is left as it is, and the write dropped.
    const auto path = pid_file_path(data_home);
    if (platform::path_entry(path).kind == platform::PathEntry::Kind::Other) return;
    // Whole or not at all, also on a full disk: written beside it and renamed
    // over it. Failures are swallowed.
    (void)platform::replace_file(path, pid_temporary_path(data_home),
                                 pid_file_text(pid, entry, creation_time), platform::NewFileAccess::Everyone);
}

void delete_pid_file(const std::filesystem::path& data_home) {
    std::error_code ignored;
    std::filesystem::remove(pid_file_path(data_home), ignored);
}

void reap_stale_sidecar(const std::filesystem::path& data_home) {
    // A shell killed together with its job's helpers leaves the job's processes
    // to whatever contained them, wherever its job ran.
    platform::end_abandoned_jobs(job_options_for(data_home));
    const auto read = read_pid_file(pid_file_path(data_home));
    if (read.kind == PidFileText::Kind::Unreadable) return;
    // An oversized file is as malformed as one that does not parse: deleted, nothing killed.
    if (read.kind == PidFileText::Kind::Text) {
        if (const auto record = parse_pid_file(read.text)) kill_recorded_sidecar(*record, data_home);
    }
    delete_pid_file(data_home);
}

}  // namespace zeld::sidecar
