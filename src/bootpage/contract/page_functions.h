#pragma once

// The functions the boot page defines for the shell: the boot calls them with a
// message to show, and a backend calls the error one when pages keep ending.

#include <string>
#include <string_view>

namespace zeld::bootpage {

inline constexpr std::string_view kShowErrorFunction = "window.__ZEL_SHOW_ERROR__";
inline constexpr std::string_view kShowMigrationFunction = "window.__ZEL_SHOW_MIGRATION__";
// Stands in for a message that cannot be written as a JSON string.
inline constexpr std::string_view kUnencodableMessageLiteral = "\"(boot failed)\"";

// The script that calls a boot page function with `message` as a JSON string:
// "{name} && {name}({json})".
std::string page_function_call(std::string_view function_name, std::string_view message);

}  // namespace zeld::bootpage
