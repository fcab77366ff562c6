#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/job.h"
#include "platform/system_error.h"
#include "sidecar/launch_arguments.h"
#include "sidecar/launch_environment.h"
#include "sidecar/ready_line.h"
#include "sidecar/sidecar_handle.h"

namespace zeld::sidecar {

// What one sidecar start needs.
struct SidecarLaunchSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path working_dir;
    std::vector<std::pair<std::string, std::string>>
        explicit_env;  // in this order, after the allow-listed ones
    std::filesystem::path log_path;
    // The data home the sidecar works on, where its job is recorded (job_options_for);
    // without one the job is recorded nowhere.
    std::optional<std::filesystem::path> data_home;
};

class SidecarLaunchError {
public:
    enum class Kind { OverlayRefused, Spawn, Ready, OpenLog };

    static SidecarLaunchError overlay_refused(OverlayRefusal refusal);
    static SidecarLaunchError spawn(platform::SystemError error);
    static SidecarLaunchError ready(ReadyLineError error);
    static SidecarLaunchError open_log(platform::SystemError error);

    Kind kind() const { return kind_; }
    // The reason text the boot fails with.
    std::string message() const;

private:
    explicit SidecarLaunchError(Kind kind) : kind_(kind) {}
    Kind kind_;
    OverlayRefusal refusal_ = OverlayRefusal::HostRequired;
    platform::SystemError error_;
    ReadyLineError ready_ = ReadyLineError::ReadFailed;
};

// The options of the job of a sidecar on `data_home`: the job is recorded in the
// data home, and what it left is ended through that record only when it carries
// this data home (sidecar_home_variable).
platform::JobOptions job_options_for(const std::filesystem::path& data_home);

// The launch description of this program's sidecar, asked to listen on `port`
// (kAnyPort: one it picks). The sidecar gets the data home as an absolute path:
// it runs in the workspace, where a relative one would name another folder than
// the one the shell locked.
SidecarLaunchSpec make_launch_spec(const std::filesystem::path& runtime, const std::filesystem::path& entry,
                                   const std::filesystem::path& workspace,
                                   const std::filesystem::path& data_home, const std::string& token,
                                   const std::string& nonce, std::uint16_t port = kAnyPort);

struct LaunchedSidecar {
    SidecarHandle handle;
    ReadyReceiver ready;
};

// Starts the sidecar inside its containment job with its two output readers; the
// job is kept by the zeld-keeper beside this program (find_keeper_program).
std::expected<LaunchedSidecar, SidecarLaunchError> launch_sidecar(const SidecarLaunchSpec& launch_spec);

// The same with the job kept by the helper program `keeper`. Without one (or when
// the job cannot be set up) the sidecar runs alone, and a diagnostic says so.
std::expected<LaunchedSidecar, SidecarLaunchError> launch_sidecar(
    const SidecarLaunchSpec& launch_spec, const std::optional<std::filesystem::path>& keeper);

// The containment helper zeld-keeper beside the running executable, and nowhere
// else: the helper receives the sidecar's secrets. Nothing when it is not there.
std::optional<std::filesystem::path> find_keeper_program();

}  // namespace zeld::sidecar
