#pragma once

#include "support/env_guard.h"
#include "support/temp_dir.h"

// Small helpers shared by the paths tests: a scratch folder removed afterwards,
// an environment variable restored afterwards, and whole-file read and write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zeld::test {

using testing_support::TempDir;

using testing_support::EnvGuard;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

}  // namespace zeld::test
