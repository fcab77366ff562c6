/*
 * Finds out whether this machine can take the packages and runs shell commands as root.
 * reason_not_to_install tests root access, then dpkg's records, then the file system, and returns
 * the first obstacle it meets.
 */
#include "package/package_install.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace zeld::e2e {

bool is_root() { return ::geteuid() == 0; }

bool has_passwordless_sudo() { return std::system("sudo -n true >/dev/null 2>&1") == 0; }

int run_as_root(const std::string& command, const fs::path& log) {
    // The calling shell does the redirection, outside sudo, so the log is opened with this
    // process's own rights.
    const std::string line =
        (is_root() ? std::string() : std::string("sudo -n ")) + command + " >>'" + log.string() + "' 2>&1";
    const int status = std::system(line.c_str());
    // Death by signal 9 gives 137, as shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool exists_or_dangles(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow a link, so one without its target still counts; an error
    // reads as absent.
    return fs::exists(fs::symlink_status(path, error));
}

std::string package_status(const std::string& name) {
    const auto found =
        lines(command_output("dpkg-query -W -f='${db:Status-Status}' " + name + " 2>/dev/null"));
    return found.empty() ? std::string() : found.front();
}

std::optional<std::string> reason_not_to_install(const std::vector<std::string>& names,
                                                 const std::vector<fs::path>& own_paths) {
    if (!is_root() && !has_passwordless_sudo()) return "installing needs root or sudo without a password";
    for (const std::string& name : names) {
        // A package removed but not purged reports config-files, which blocks too.
        if (const std::string status = package_status(name); !status.empty() && status != "not-installed") {
            return "a " + name + " package is on this machine already (dpkg status " + status +
                   "); it is not replaced";
        }
    }
    for (const auto& path : own_paths) {
        if (exists_or_dangles(path)) return path.string() + " exists already and is not this package's";
    }
    return std::nullopt;
}

}  // namespace zeld::e2e
