// A shell that cannot be built stops at once with the fatal message on standard
// error and an abnormal end, before any window, tray icon or boot thread exists.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/messages.h"

namespace {

namespace fs = std::filesystem;

TEST(StartupFailure, WithoutADisplayTheBuildFailureIsFatal) {
    const fs::path dir = fs::temp_directory_path() / ("zeld-startup-" + std::to_string(::getpid()));
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const std::string program = std::string(ZELD_BINARY_DIR) + "/src/app/zeld";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                    "ZEL_HOME=" + (dir / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
                                    // A boot that could start would reach the data home.
                                    "ZEL_NODE_PATH=/usr/bin/node",
                                    "ZEL_WEB_BIN=" + std::string(ZELD_FIXTURES_DIR) + "/contract-sidecar.js"};
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "stderr").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    std::ifstream in(dir / "stderr");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(std::string(zeld::messages::kBuildFailedPrefix) + ": " +
                              std::string(zeld::messages::kCannotOpenDisplay) + "\n"),
              std::string::npos)
        << text.str();
    EXPECT_FALSE(fs::exists(dir / "home")) << "nothing may touch the data home";
    fs::remove_all(dir);
}

}  // namespace
