#include "sidecar/supervisor.h"

#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "boot/messages.h"
#include "paths/file_names.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "text/utf8.h"

namespace zeld::sidecar {

namespace {

constexpr std::chrono::milliseconds kReapKillLimit{2'000};

std::filesystem::path pid_file_path(const std::filesystem::path& data_home) {
    return data_home / std::string(paths::kPidFile);
}

void delete_pid_file(const std::filesystem::path& data_home) {
    std::error_code ignored;
    std::filesystem::remove(pid_file_path(data_home), ignored);
}

// The file's text; nothing when it is missing, unreadable, not a regular file
// (a pipe there would otherwise hold the boot) or not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = platform::read_regular_file(path);
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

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
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct PidRecord {
    std::uint32_t pid;
    std::uint64_t creation_time;
};

std::optional<PidRecord> parse_pid_file(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 3) return std::nullopt;
    const auto pid = parse_unsigned<std::uint32_t>(text::trim_white_space(lines[0]));
    const bool has_entry = !text::trim_white_space(lines[1]).empty();
    const auto creation_time = parse_unsigned<std::uint64_t>(text::trim_white_space(lines[2]));
    if (!pid || !has_entry || !creation_time) return std::nullopt;
    return PidRecord{*pid, *creation_time};
}

// Kills the recorded process with its whole tree, but only while the id still
// names the process that was recorded.
void kill_if_same_process(const PidRecord& record) {
    const auto process = platform::open_process(record.pid);
    if (!process) return;
    const auto creation_time = platform::process_creation_time(record.pid);
    if (!creation_time || *creation_time != record.creation_time || !process->is_running()) return;
    if (auto killed = platform::kill_process_tree(record.pid, kReapKillLimit); !killed) {
        messages::print_diagnostic(messages::reaping_failed(record.pid, killed.error().text()));
    }
}

}  // namespace

void store_sidecar(app::AppState& state, SidecarHandle handle) {
    std::optional<SidecarHandle> refused = state.sidecar.with([&](std::optional<SidecarHandle>& slot) {
        std::optional<SidecarHandle> out;
        if (state.shutting_down.load()) {
            out.emplace(std::move(handle));
        } else {
            slot.reset();  // stops the sidecar that was there, if any
            slot.emplace(std::move(handle));
        }
        return out;
    });
    if (refused) refused->stop();
}

void stop_sidecar(app::AppState& state) {
    std::optional<SidecarHandle> taken = state.sidecar.with([&](std::optional<SidecarHandle>& slot) {
        std::optional<SidecarHandle> out;
        if (state.shutting_down.exchange(true)) return out;
        state.boot_cancelled.store(true);
        out.swap(slot);
        return out;
    });
    if (taken) taken->stop();
    taken.reset();
    state.home.with([](std::optional<std::filesystem::path>& home) {
        if (home) delete_pid_file(*home);
    });
}

void write_pid_file(const std::filesystem::path& data_home, std::uint32_t pid,
                    const std::filesystem::path& entry, std::optional<std::uint64_t> creation_time) {
    std::string text = std::to_string(pid) + "\n" + entry.string() + "\n";
    if (creation_time) text += std::to_string(*creation_time) + "\n";
    // Failures are swallowed, also a pipe or device in the place of the file.
    const auto file = platform::open_regular_file_for_writing(
        pid_file_path(data_home), platform::WriteMode::Truncate, platform::NewFileAccess::Everyone);
    if (file) (void)platform::write_all(*file, text);
}

void reap_stale_sidecar(const std::filesystem::path& data_home) {
    const auto text = read_text_file(pid_file_path(data_home));
    if (!text) return;
    if (const auto record = parse_pid_file(*text)) kill_if_same_process(*record);
    delete_pid_file(data_home);
}

}  // namespace zeld::sidecar
