#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/random.h"

namespace zeld::testing_support {

// A new, empty folder below the system's temporary folder, named `prefix`
// followed by random hexadecimal digits.
inline std::filesystem::path make_temp_dir(std::string_view prefix) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<std::byte, 6> bytes{};
        if (!platform::fill_random(bytes)) break;
        std::string name(prefix);
        for (const std::byte byte : bytes) {
            name.push_back(kDigits[std::to_integer<unsigned>(byte) >> 4]);
            name.push_back(kDigits[std::to_integer<unsigned>(byte) & 0x0F]);
        }
        const auto path = std::filesystem::temp_directory_path() / name;
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) return path;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

}  // namespace zeld::testing_support
