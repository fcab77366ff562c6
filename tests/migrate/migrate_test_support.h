#pragma once

// Helpers shared by the migration tests: a scratch folder removed afterwards, an
// environment variable restored afterwards, whole-file read and write, and a
// snapshot of a folder tree that two trees can be compared by.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace zeld::test {

namespace fs = std::filesystem;

using testing_support::EnvGuard;
using testing_support::random_bytes;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// What one item of a tree looks like from the outside. Links are followed, as a
// copy follows them; permission bits are kept because a copy keeps them.
struct ItemView {
    char kind;  // 'd' folder, 'f' file, '?' anything else (a dangling link, ...)
    std::string content;
    unsigned permissions;

    bool operator==(const ItemView&) const = default;
};

using TreeView = std::map<std::string, ItemView>;

inline std::ostream& operator<<(std::ostream& out, const ItemView& item) {
    return out << item.kind << " " << std::oct << item.permissions << std::dec << " " << item.content.size()
               << " bytes";
}

// Every item under `root`, keyed by its path relative to `root`. Names for which
// `skip_top` is true are left out at the top level.
template <typename SkipTop>
TreeView tree_view(const fs::path& root, SkipTop skip_top) {
    TreeView view;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        if (it.depth() == 0 && skip_top(relative.string())) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        std::error_code error;
        const auto status = fs::status(it->path(), error);
        ItemView item{'?', "", static_cast<unsigned>(status.permissions()) & 0777};
        if (status.type() == fs::file_type::directory) {
            item.kind = 'd';
            if (it->is_symlink()) it.disable_recursion_pending();
        } else if (status.type() == fs::file_type::regular) {
            item.kind = 'f';
            item.content = read_file(it->path());
        }
        view.emplace(relative.string(), std::move(item));
    }
    return view;
}

inline TreeView tree_view(const fs::path& root) {
    return tree_view(root, [](const std::string&) { return false; });
}

// Every item's own (not followed) modification time, in nanoseconds.
inline std::map<std::string, long long> modification_times(const fs::path& root) {
    std::map<std::string, long long> times;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        times[entry.path().lexically_relative(root).string()] =
            status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
    }
    return times;
}

// The permission bits a newly written file gets under the current umask.
inline unsigned new_file_permissions() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

inline std::vector<std::string> names_starting_with(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zeld::test
