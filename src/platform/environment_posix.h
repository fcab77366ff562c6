#pragma once

// What the POSIX services need of the environment besides environment.h.

#include <string>
#include <vector>

namespace zeld::platform::posix {

// This process's environment as the user gave it, as "NAME=value" entries: the
// current environment, with each variable that set_environment_variable changed
// back at its value from before the first change (left out where it was unset
// then). The programs the shell starts for the user get it, not the settings the
// shell made for itself.
std::vector<std::string> user_environment();

}  // namespace zeld::platform::posix
