#pragma once

// The kernel's files about processes below /proc, as the POSIX process
// services read them. Internal to src/platform.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "text/numbers.h"

namespace zeld::platform::posix {

// The content of a file below /proc; nothing when it cannot be read.
std::optional<std::string> read_proc_file(const std::string& path);

// The fields of /proc/<id>/stat after the command name, starting with the state.
std::optional<std::vector<std::string>> stat_fields(ProcessId id);

// True while `id` runs: it exists and is neither a zombie nor dead.
bool is_live(ProcessId id);

// When the system started, in seconds since 1970 (the "btime" of /proc/stat).
std::optional<std::uint64_t> boot_time_seconds();

// Every process whose fields of /proc/<pid>/stat (those after the command name:
// state, parent, process group, session, ...) satisfy `wanted`.
template <typename Predicate>
std::vector<ProcessId> processes_whose_stat(Predicate wanted) {
    std::vector<ProcessId> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const auto pid = text::parse_number<ProcessId>(it->path().filename().string());
        if (!pid) continue;
        if (const auto fields = stat_fields(*pid); fields && wanted(*fields)) found.push_back(*pid);
    }
    return found;
}

}  // namespace zeld::platform::posix
