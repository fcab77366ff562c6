#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zeld::migrate {

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as text for messages and the state file (ill-formed bytes replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace zeld::migrate
