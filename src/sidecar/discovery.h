#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zeld::sidecar {

enum class DiscoveryError { NodeRuntimeNotFound, WebEntryNotFound };
std::string_view discovery_message(DiscoveryError error);

// Candidates below each resource root, in the order they are tried.
inline constexpr std::array<std::string_view, 4> kRuntimeCandidates = {
    "bin/node", "bin/node.exe", "sidecar/dist/bin/node", "_up_/sidecar/dist/bin/node"};
inline constexpr std::array<std::string_view, 3> kEntryCandidates = {
    "app/lib/bin.js", "sidecar/dist/app/lib/bin.js", "_up_/sidecar/dist/app/lib/bin.js"};

// The development checkout: a folder with both of these.
inline constexpr std::string_view kWorkspaceMarker = "pnpm-workspace.yaml";
inline constexpr std::string_view kDevelopmentEntry = "apps/cli/lib/bin.js";

// ZEL_NODE_PATH, else the resource roots (all candidates of a root before the
// next root), else the folders of PATH.
std::expected<std::filesystem::path, DiscoveryError> find_node_runtime(
    const std::vector<std::filesystem::path>& roots);

// ZEL_WEB_BIN, else the resource roots, else a development checkout above the
// executable or above the current folder.
std::expected<std::filesystem::path, DiscoveryError> find_web_entry(
    const std::vector<std::filesystem::path>& roots, const std::filesystem::path& executable,
    const std::filesystem::path& current_dir);

}  // namespace zeld::sidecar
