// A shell that cannot be built stops at once with the fatal message on standard
// error and an abnormal end, before any window, tray icon or boot thread exists;
// one whose user interface cannot be loaded once its boot has launched the
// sidecar leaves no sidecar behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/messages.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/proc_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zeld::testing_support::eventually;
using zeld::testing_support::read_file;
using zeld::testing_support::read_proc_text;
using zeld::testing_support::TempDir;

// Runs `program` with `env`, standard error into `stderr_file`; returns its wait status.
int run_to_end(const std::string& program, std::vector<std::string> env, const fs::path& stderr_file) {
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    return status;
}

// The processes whose environment names `marker` (the sidecar gets ZEL_HOME).
std::vector<pid_t> processes_naming(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_proc_text(entry.path() / "environ").find(marker) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

TEST(StartupFailure, WithoutItsUserInterfaceModuleTheShellFailsAndLeavesNoSidecar) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs the test display (scripts/test.sh provides it)";
    const TempDir dir("zeld-no-module-");
    fs::create_directories(dir / "program");
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The program and its keeper, without the module beside them. The boot has
    // launched the sidecar by the time the program opens the module.
    for (const char* file : {"zeld", "zeld-keeper"}) {
        fs::copy_file(fs::path(ZELD_BINARY_DIR) / "src/app" / file, dir / "program" / file);
    }
    const fs::path home = dir / "home";
    const int status = run_to_end(
        (dir / "program/zeld").string(),
        {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(), "ZEL_HOME=" + home.string(),
         "DISPLAY=" + std::string(display), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(), "ZEL_NODE_PATH=/usr/bin/node",
         "ZEL_WEB_BIN=" + std::string(ZELD_FIXTURES_DIR) + "/contract-sidecar.js"},
        dir / "stderr");

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    const std::string text = read_file(dir / "stderr");
    EXPECT_NE(text.find(std::string(zeld::messages::kBuildFailedPrefix) + ": " +
                        std::string(zeld::messages::kUserInterfaceModuleFailedPrefix)),
              std::string::npos)
        << text;
    EXPECT_TRUE(eventually([&] { return processes_naming("ZEL_HOME=" + home.string()).empty(); },
                           std::chrono::seconds(5), std::chrono::milliseconds(20)))
        << "the sidecar outlived the shell";
}

TEST(StartupFailure, WithoutADisplayTheBuildFailureIsFatal) {
    const TempDir dir("zeld-startup-");
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const int status =
        run_to_end(std::string(ZELD_BINARY_DIR) + "/src/app/zeld",
                   {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
                    "ZEL_HOME=" + (dir / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
                    // A boot that could start would reach the data home.
                    "ZEL_NODE_PATH=/usr/bin/node",
                    "ZEL_WEB_BIN=" + std::string(ZELD_FIXTURES_DIR) + "/contract-sidecar.js"},
                   dir / "stderr");

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    const std::string text = read_file(dir / "stderr");
    EXPECT_NE(text.find(std::string(zeld::messages::kBuildFailedPrefix) + ": " +
                        std::string(zeld::messages::kCannotOpenDisplay) + "\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(dir / "home")) << "nothing may touch the data home";
}

}  // namespace
