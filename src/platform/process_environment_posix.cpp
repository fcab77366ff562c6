/*
 * Finds one variable in the start-up environment of a process by walking the entries in order and
 * returning a copy of the first match.
 */
#include <string>

#include "platform/proc_files_posix.h"
#include "platform/process_environment.h"

namespace zeld::platform {

std::optional<std::string> process_environment_value(ProcessId id, std::string_view name) {
    const auto text = posix::read_proc_file("/proc/" + std::to_string(id) + "/environ");
    if (!text) return std::nullopt;
    // Entries "NAME=value", each ended by a NUL.
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        // The size test keeps the index inside the entry; for "PATH", the entry "PATHEXT=x" fails
        // because 'E' follows.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
        // Without this, npos + 1 would wrap to 0 and the loop would never end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace zeld::platform
