/*
 * Finds the Node runtime and the script it runs by trying places in a fixed order and taking the
 * first that is a file. Both searches share one shape: an environment override, then the candidate
 * table below the resource roots, then a last resort, which is PATH for the runtime and a walk up
 * the folders for the script. No result is kept between calls, so a later call sees changes on
 * disk. Failure comes back as a DiscoveryError, which discovery_message turns into text.
 */
#include "sidecar/discovery.h"

#include <optional>
#include <string>
#include <system_error>

#include "core/messages.h"
#include "paths/paths.h"
#include "platform/environment.h"
#include "text/utf8.h"

namespace zeld::sidecar {

namespace {

constexpr std::array<std::string_view, 2> kRuntimeNamesOnPath = {"node", "node.exe"};

// Exists (links followed) and is not a folder; any error counts as no file.
bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// The order of the roots outweighs the order of the candidates: if the first root has only
// bin/node.exe and the second has bin/node, the first root's bin/node.exe is returned.
template <std::size_t N>
std::optional<std::filesystem::path> first_candidate(const std::vector<std::filesystem::path>& roots,
                                                     const std::array<std::string_view, N>& candidates) {
    for (const auto& root : roots) {
        for (const std::string_view candidate : candidates) {
            auto path = root / candidate;
            if (is_file(path)) return path;
        }
    }
    return std::nullopt;
}

// An empty entry would name the current folder, where whatever runtime sits there
// would receive the sidecar's secrets: it is skipped, as the system's own program
// search does.
std::optional<std::filesystem::path> runtime_on_search_path() {
    for (const auto& folder : platform::search_path_folders()) {
        if (folder.empty()) continue;
        for (const std::string_view name : kRuntimeNamesOnPath) {
            auto path = folder / name;
            if (is_file(path)) return path;
        }
    }
    return std::nullopt;
}

// Walks from `start` towards the root. With the marker and the entry below /w, a start at the file
// /w/build/tool checks /w/build, then /w, and returns /w/apps/cli/lib/bin.js.
std::optional<std::filesystem::path> checkout_entry_above(const std::filesystem::path& start) {
    std::error_code error;
    std::filesystem::path folder = start;
    if (is_file(start)) {
        if (!start.has_parent_path()) return std::nullopt;
        folder = start.parent_path();
    }
    while (true) {
        if (is_file(folder / kWorkspaceMarker) && is_file(folder / kDevelopmentEntry)) {
            return folder / kDevelopmentEntry;
        }
        // Tested after the folder itself, so the root is searched too. The parent of a root is
        // that root again, and without this stop the loop would not end.
        if (!folder.has_relative_path()) return std::nullopt;  // the root, or an empty path
        folder = folder.parent_path();
    }
}

}  // namespace

std::string_view discovery_message(DiscoveryError error) {
    return error == DiscoveryError::NodeRuntimeNotFound ? messages::kNodeRuntimeNotFound
                                                        : messages::kWebEntryNotFound;
}

std::expected<std::filesystem::path, DiscoveryError> find_node_runtime(
    const std::vector<std::filesystem::path>& roots) {
    // The override is returned without is_file, so a wrong path does not fall back to the other
    // places; it shows up when the runtime is started.
    if (auto forced = paths::env_override("ZEL_NODE_PATH")) return text::path_from_text(*forced);
    if (auto found = first_candidate(roots, kRuntimeCandidates)) return *found;
    if (auto found = runtime_on_search_path()) return *found;
    return std::unexpected(DiscoveryError::NodeRuntimeNotFound);
}

std::expected<std::filesystem::path, DiscoveryError> find_web_entry(
    const std::vector<std::filesystem::path>& roots, const std::filesystem::path& executable,
    const std::filesystem::path& current_dir) {
    if (auto forced = paths::env_override("ZEL_WEB_BIN")) return text::path_from_text(*forced);
    if (auto found = first_candidate(roots, kEntryCandidates)) return *found;
    // The executable is a file and the current folder is not; checkout_entry_above takes either as
    // its start.
    for (const auto& start : {executable, current_dir}) {
        if (auto found = checkout_entry_above(start)) return *found;
    }
    return std::unexpected(DiscoveryError::WebEntryNotFound);
}

}  // namespace zeld::sidecar
