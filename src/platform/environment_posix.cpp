#include <cstdlib>
#include <string>

#include "platform/environment.h"
#include "text/utf8.h"

namespace zeld::platform {

namespace {

constexpr char kSearchPathSeparator = ':';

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
        folders.emplace_back(std::string(rest.substr(0, end)));
        if (end == std::string_view::npos) return folders;
        rest.remove_prefix(end + 1);
    }
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    const std::string name_text(name);
    if (value) {
        ::setenv(name_text.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_text.c_str());
    }
}

}  // namespace zeld::platform
