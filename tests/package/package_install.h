#pragma once

// Installing the built Debian packages on this machine with dpkg, as root or
// through sudo without a password, and why a machine cannot take them. The
// bodies are compiled once, in the package_install_support library.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/boot_support.h"

namespace zeld::e2e {

bool is_root();

bool has_passwordless_sudo();

// Runs a command line as root (through sudo when this process is not root) with
// its output appended to `log`; returns its exit status.
int run_as_root(const std::string& command, const fs::path& log);

bool exists_or_dangles(const fs::path& path);

// The dpkg status of a package ("" when dpkg knows nothing of it).
std::string package_status(const std::string& name);

// Why this machine cannot take the packages `names`, whose files include
// `own_paths`, or nothing when it can. A package or file already there is never
// replaced.
std::optional<std::string> reason_not_to_install(const std::vector<std::string>& names,
                                                 const std::vector<fs::path>& own_paths);

}  // namespace zeld::e2e
