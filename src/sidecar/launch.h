#pragma once

#include <array>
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

// The names of the shell's own environment variables that reach the sidecar.
inline constexpr std::array<std::string_view, 47> SIDECAR_ENV_ALLOW_LIST = {
    "HOME",
    "USERPROFILE",
    "PATH",
    "SHELL",
    "USER",
    "LOGNAME",
    "LANG",
    "LC_ALL",
    "LC_CTYPE",
    "TZ",
    "TERM",
    "TMPDIR",
    "TEMP",
    "TMP",
    "SystemRoot",
    "SystemDrive",
    "APPDATA",
    "LOCALAPPDATA",
    "PROGRAMDATA",
    "PROGRAMFILES",
    "ProgramFiles(x86)",
    "ProgramW6432",
    "PUBLIC",
    "COMSPEC",
    "PATHEXT",
    "OS",
    "USERNAME",
    "USERDOMAIN",
    "HOMEDRIVE",
    "HOMEPATH",
    "PROCESSOR_ARCHITECTURE",
    "NUMBER_OF_PROCESSORS",
    "SSH_AUTH_SOCK",
    "CORVANE_API_KEY",
    "CORVANE_BASE_URL",
    "CORVANE_SEARCH_BASE_URL",
    "NODE_EXTRA_CA_CERTS",
    "SSL_CERT_FILE",
    "SSL_CERT_DIR",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "http_proxy",
    "https_proxy",
    "ALL_PROXY",
    "all_proxy",
    "NO_PROXY",
    "no_proxy",
};

// The port the sidecar is asked to pick itself.
inline constexpr std::uint16_t kAnyPort = 0;

// The words after the entry path on the sidecar's command line:
// web --port {port} --host 127.0.0.1, the port in decimal (0: any port).
std::vector<std::string> sidecar_arguments(std::uint16_t port);

enum class OverlayRefusal { NonLoopbackBind, TrustedHostExpansion, HostRequired };
std::string_view overlay_refusal_message(OverlayRefusal refusal);

// Nothing when the sidecar's arguments bind it to 127.0.0.1 only.
std::optional<OverlayRefusal> check_overlay_args(const std::vector<std::string>& arguments);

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

// 32 bytes from the system's cryptographic random generator as 64 lowercase
// hexadecimal digits. A failing generator is fatal (throws std::system_error).
std::string random_hex_token();

// The variable that gives the sidecar its data home, and its value: ZEL_HOME,
// the data home as an absolute path (the sidecar runs in the workspace, where a
// relative one would name another folder than the one the shell locked).
std::pair<std::string, std::string> sidecar_home_variable(const std::filesystem::path& data_home);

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

// The port to offer the sidecar at this start: the one remembered in the data
// home while a server can still listen on it on 127.0.0.1 (checked now, right
// before the launch); kAnyPort when none is remembered or it is taken.
std::uint16_t port_to_offer(const std::filesystem::path& data_home);

// The sidecar's complete environment: the allow-listed variables of this
// process's environment (set, valid UTF-8 and not empty; not named by an explicit
// variable), then the explicit variables.
std::vector<std::pair<std::string, std::string>> sidecar_environment(
    const std::vector<std::pair<std::string, std::string>>& explicit_env);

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
