#pragma once

// Helpers shared by the sidecar tests.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "sidecar/launch.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace zeld::sidecar::testing {

inline const std::filesystem::path kNode = ZELD_NODE_EXECUTABLE;
inline const std::filesystem::path kFixtures = ZELD_FIXTURES_DIR;
// The build tree's containment helper; the test programs do not sit beside it.
inline const std::filesystem::path kKeeper = ZELD_KEEPER_PROGRAM;

using testing_support::TempDir;

using testing_support::read_file;

using testing_support::write_file;

using testing_support::eventually;

// True while the process exists and has not exited (a zombie counts as gone).
inline bool process_alive(platform::ProcessId pid) {
    if (pid == 0) return false;
    const auto process = platform::open_process(pid);
    return process && process->is_running();
}

// The launch_spec the shell would build for `fixture`, with the data home and the
// workspace in `home`.
inline SidecarLaunchSpec fixture_spec(const std::filesystem::path& home, const std::string& fixture) {
    std::filesystem::create_directories(home / "workspace");
    return make_launch_spec(kNode, kFixtures / fixture, home / "workspace", home, random_hex_token(),
                            random_hex_token());
}

}  // namespace zeld::sidecar::testing
