#pragma once

// The sidecar's environment: which of the shell's own variables reach it, the
// variables the shell sets for it, and the secret it is given.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeld::sidecar {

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

// 32 bytes from the system's cryptographic random generator as 64 lowercase
// hexadecimal digits. A failing generator is fatal (throws std::system_error).
std::string random_hex_token();

// The variable that gives the sidecar its data home, and its value: ZEL_HOME,
// the data home as an absolute path (the sidecar runs in the workspace, where a
// relative one would name another folder than the one the shell locked).
std::pair<std::string, std::string> sidecar_home_variable(const std::filesystem::path& data_home);

// The variables this program sets for the sidecar, in this order: its data home
// (sidecar_home_variable), its token and the boot's nonce, and NODE_PATH where a
// node_modules folder sits beside the entry script's folder.
std::vector<std::pair<std::string, std::string>> shell_set_variables(const std::filesystem::path& entry,
                                                                     const std::filesystem::path& data_home,
                                                                     const std::string& token,
                                                                     const std::string& nonce);

// The sidecar's complete environment: the allow-listed variables of this
// process's environment (set, valid UTF-8 and not empty; not named by an explicit
// variable), then the explicit variables.
std::vector<std::pair<std::string, std::string>> sidecar_environment(
    const std::vector<std::pair<std::string, std::string>>& explicit_env);

}  // namespace zeld::sidecar
