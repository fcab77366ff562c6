#include "sidecar/pid_file.h"

#include <vector>

#include "text/numbers.h"
#include "text/utf8.h"

namespace zeld::sidecar {

namespace {

// Lines end at "\n" (a "\r" before it is dropped); a final empty line does not count.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// An unsigned decimal number; a leading "+" is allowed.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    return text::parse_number<T>(text);
}

// The entry path as one line of UTF-8 text. The reaping reads the file as UTF-8
// and by lines, so bytes that are not UTF-8 and line feeds, both possible in a
// path, become U+FFFD; the line only informs.
std::string entry_line(const std::filesystem::path& entry) {
    std::string line;
    for (const char c : text::path_text(entry)) {
        if (c == '\n') {
            line += text::kReplacementCharacter;
        } else {
            line.push_back(c);
        }
    }
    return line;
}

}  // namespace

std::string pid_file_text(std::uint32_t pid, const std::filesystem::path& entry,
                          std::optional<std::uint64_t> creation_time) {
    std::string text = std::to_string(pid) + "\n" + entry_line(entry) + "\n";
    if (creation_time) text += std::to_string(*creation_time) + "\n";
    return text;
}

std::optional<PidRecord> parse_pid_file(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 3) return std::nullopt;
    const auto pid = parse_unsigned<std::uint32_t>(text::trim_white_space(lines[0]));
    const bool has_entry = !text::trim_white_space(lines[1]).empty();
    const auto creation_time = parse_unsigned<std::uint64_t>(text::trim_white_space(lines[2]));
    if (!pid || !has_entry || !creation_time) return std::nullopt;
    return PidRecord{*pid, *creation_time};
}

}  // namespace zeld::sidecar
