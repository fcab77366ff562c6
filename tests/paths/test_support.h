#pragma once

#include "support/env_guard.h"
#include "support/file_text.h"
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

using testing_support::read_file;

using testing_support::write_file;

}  // namespace zeld::test
