#include "paths/desktop_state.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "paths/file_names.h"
#include "paths/paths.h"
#include "text/utf8.h"

namespace zeld::paths {

namespace {

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::expected<void, platform::SystemError> write_whole_file(const std::filesystem::path& path,
                                                            const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::unexpected(platform::SystemError::last());
    const bool written =
        std::fwrite(content.data(), 1, content.size(), file) == content.size() && std::fflush(file) == 0;
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return std::unexpected(platform::SystemError::from_code(write_error));
    if (!closed) return std::unexpected(platform::SystemError::last());
    return {};
}

}  // namespace

std::string desktop_state_text(const std::filesystem::path& workspace) {
    const nlohmann::json state = {{"workspace", workspace.string()}};
    // The workspace always comes from valid UTF-8 text; replacing stray bytes only
    // guards against throwing.
    return state.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> workspace_from_state_text(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::nullopt;
    const auto member = document.find("workspace");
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
    return write_whole_file(state_file, desktop_state_text(workspace));
}

}  // namespace zeld::paths
