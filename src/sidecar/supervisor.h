#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "sidecar/sidecar_handle.h"

namespace zeld::sidecar {

void write_pid_file(const std::filesystem::path& data_home, std::uint32_t pid,
                    const std::filesystem::path& entry, std::optional<std::uint64_t> creation_time);

// Ends what an earlier shell on `data_home` left running when it ended without
// stopping its sidecar: the jobs abandoned by shells that have ended, and the
// sidecar the pid file records (with its tree and what is left of its session)
// while the id still names it or no process; then deletes the pid file.
void reap_stale_sidecar(const std::filesystem::path& data_home);

// Deletes the pid file under `data_home`, if there is one.
void delete_pid_file(const std::filesystem::path& data_home);

}  // namespace zeld::sidecar
