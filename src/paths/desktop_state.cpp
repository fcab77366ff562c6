#include "paths/desktop_state.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "paths/file_names.h"
#include "paths/paths.h"
#include "platform/regular_file.h"
#include "text/utf8.h"

namespace zeld::paths {

namespace {

// The state file's one member: the workspace folder as text.
constexpr std::string_view kWorkspaceMember = "workspace";

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string desktop_state_text(const std::filesystem::path& workspace) {
    const nlohmann::json state = {{kWorkspaceMember, text::path_text(workspace)}};
    // The workspace always comes from valid UTF-8 text; replacing stray bytes only
    // guards against throwing.
    return state.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> workspace_from_state_text(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::nullopt;
    const auto member = document.find(kWorkspaceMember);
    if (member == document.end() || !member->is_string()) return std::nullopt;
    const auto& value = member->get_ref<const std::string&>();
    // A path never holds NUL: such a value names no folder, even though the
    // system would read it only up to the NUL.
    if (value.empty() || value.find('\0') != std::string::npos) return std::nullopt;
    return value;
}

std::expected<void, platform::SystemError> persist_workspace(const std::filesystem::path& data_home,
                                                             const std::filesystem::path& workspace) {
    if (env_override("ZEL_WORKSPACE")) return {};
    const std::filesystem::path state_file = data_home / kDesktopStateFile;
    if (is_existing_file(state_file)) return {};
    // Written beside the file and renamed over it: a crash or a full disk leaves
    // no half-written state behind, only (at worst) the temporary file, which
    // nothing reads and the next write replaces.
    return platform::replace_file(state_file, data_home / kDesktopStateTemporaryFile,
                                  desktop_state_text(workspace), platform::NewFileAccess::Everyone);
}

}  // namespace zeld::paths
