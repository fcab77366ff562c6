/*
 * Reads and changes this process's environment, and can rebuild it as it stood before the changes
 * made here. set_environment_variable first saves a variable's value in one process-wide map, then
 * changes it. user_environment later combines the live environment with that map, so a change made
 * by calling setenv directly is not undone.
 */
#include "platform/environment_posix.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "text/utf8.h"

extern char** environ;

namespace zeld::platform {

namespace {

constexpr char kSearchPathSeparator = ':';

// The values that the variables this process changed had before the first
// change (nothing for one that was unset).
class OriginalValues {
public:
    void remember(const std::string& name) {
        std::lock_guard lock(mutex_);
        // Only the first value counts: when A=1 is set to 2 and then to 3, the map still holds 1.
        if (values_.contains(name)) return;
        const char* value = std::getenv(name.c_str());
        values_.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Returns a copy, so the caller can walk it after the lock is released.
    std::map<std::string, std::optional<std::string>> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> values_;
};

OriginalValues& original_values() {
    static OriginalValues values;
    return values;
}

}  // namespace

std::optional<std::string> environment_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::vector<std::filesystem::path> search_path_folders() {
    const char* value = std::getenv("PATH");
    if (value == nullptr) return {};
    // Every element counts, an empty one naming the current folder.
    std::vector<std::filesystem::path> folders;
    std::string_view rest(value);
    while (true) {
        const auto end = rest.find(kSearchPathSeparator);
        // Without a further separator, `end` is npos and substr takes all that is left. "/a::/b"
        // gives "/a", "" and "/b"; a PATH that is set but empty gives one empty folder.
        folders.emplace_back(std::string(rest.substr(0, end)));
        if (end == std::string_view::npos) return folders;
        rest.remove_prefix(end + 1);
    }
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    const std::string name_text(name);
    // Must come before the change, or the new value would be saved as the original.
    original_values().remember(name_text);
    if (value) {
        ::setenv(name_text.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_text.c_str());
    }
}

std::vector<std::string> posix::user_environment() {
    const auto originals = original_values().values();
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Changed variables are skipped here and added below from the map, which also brings back
        // those since removed.
        if (!originals.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
    }
    for (const auto& [name, value] : originals) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

}  // namespace zeld::platform
