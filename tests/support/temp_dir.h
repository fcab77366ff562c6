#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/file_copy.h"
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

// A folder of make_temp_dir's for one test, removed with everything in it (links
// themselves, read-only items too) when the object ends.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "zeld-test-") : path_(make_temp_dir(prefix)) {}
    ~TempDir() { (void)platform::remove_tree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

}  // namespace zeld::testing_support
