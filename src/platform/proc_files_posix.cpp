/*
 * Reads process and boot facts from the text files under /proc. A file that cannot be read gives
 * an empty optional, which is_live takes as a process that is not running.
 */
#include "platform/proc_files_posix.h"

#include <sstream>

#include "platform/regular_file.h"

namespace zeld::platform::posix {

std::optional<std::string> read_proc_file(const std::string& path) {
    auto text = read_regular_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::vector<std::string>> stat_fields(ProcessId id) {
    const auto text = read_proc_file("/proc/" + std::to_string(id) + "/stat");
    if (!text) return std::nullopt;
    // The name in parentheses may itself hold spaces or parentheses, so fields are counted from
    // the last one: "7 (a) b) S 1" gives "S", "1", with the state at index 0.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(std::move(field));
    return fields;
}

bool is_live(ProcessId id) {
    const auto fields = stat_fields(id);
    // A zombie (Z) or dead (X) process still has an entry but no longer runs.
    return fields && !fields->empty() && (*fields)[0] != "Z" && (*fields)[0] != "X";
}

std::optional<std::uint64_t> boot_time_seconds() {
    const auto text = read_proc_file("/proc/stat");
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("btime ")) return text::parse_number<std::uint64_t>(std::string_view(line).substr(6));
    }
    return std::nullopt;
}

}  // namespace zeld::platform::posix
