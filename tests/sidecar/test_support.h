#pragma once

// Helpers shared by the sidecar tests.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "sidecar/launch.h"
#include "support/proc_text.h"

namespace zeld::sidecar::testing {

inline const std::filesystem::path kNode = ZELD_NODE_EXECUTABLE;
inline const std::filesystem::path kFixtures = ZELD_FIXTURES_DIR;
// The build tree's containment helper; the test programs do not sit beside it.
inline const std::filesystem::path kKeeper = ZELD_KEEPER_PROGRAM;

// A fresh folder below the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zeld-sidecar-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Polls `condition` every 5 ms until it holds or `limit` has passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// True while the process exists and has not exited (a zombie counts as gone).
inline bool process_alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    const auto fields = testing_support::stat_fields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// The launch_spec the shell would build for `fixture`, with the data home and the
// workspace in `home`.
// The parent process id of a live process, from /proc; 0 once it is gone.
inline pid_t parent_of(pid_t pid) {
    const auto fields = testing_support::stat_fields(pid);
    return fields.size() > 1 ? static_cast<pid_t>(std::stoi(fields[1])) : 0;
}

inline SidecarLaunchSpec fixture_spec(const std::filesystem::path& home, const std::string& fixture) {
    std::filesystem::create_directories(home / "workspace");
    return make_launch_spec(kNode, kFixtures / fixture, home / "workspace", home, random_hex_token(),
                            random_hex_token());
}

}  // namespace zeld::sidecar::testing
