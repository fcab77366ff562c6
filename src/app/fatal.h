#pragma once

#include <source_location>
#include <string_view>

namespace zeld::app {

// Ends the process at once, abnormally and without clean-up, after reporting
// `message` on standard error. Every fatal failure of the shell goes through here.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// The fatal failure of a shell that could not be built: "failed to build zeld: "
// followed by `cause`.
[[noreturn]] void build_failed(std::string_view cause,
                               std::source_location where = std::source_location::current());

}  // namespace zeld::app
