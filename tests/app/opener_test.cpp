// The system opener is started with exactly one argument, never through a shell.
// A recording stand-in placed first on PATH writes the arguments it received.

#include "platform/opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "platform/environment.h"
#include "support/file_text.h"
#include "ui/gtk/front/web_renderer.h"

namespace zeld::app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

class RecordingOpener : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zeld-opener-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        record_ = dir_ / "argv";
        const fs::path opener = dir_ / "bin" / std::string(platform::kSystemOpener);
        std::ofstream(opener)
            << "#!/bin/sh\nprintf '%s\\n' \"$#\" > \"$ZELD_TEST_RECORD.tmp\"\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$ZELD_TEST_RECORD.tmp\"; done\n"
               "mv \"$ZELD_TEST_RECORD.tmp\" \"$ZELD_TEST_RECORD\"\n";
        fs::permissions(opener, fs::perms::owner_all);
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
        ::setenv("ZELD_TEST_RECORD", record_.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // The arguments the stand-in received, once it has run (waits up to 10 s).
    std::vector<std::string> recorded_arguments() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(record_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(record_, std::ios::binary);
        std::string count;
        std::getline(in, count);
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
        EXPECT_EQ(count, std::to_string(arguments.size()));
        return arguments;
    }

    // The record's lines, once the stand-in has written it (waits up to 10 s).
    std::vector<std::string> recorded_lines() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(record_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir_;
    fs::path record_;
    std::string saved_path_;
};

TEST_F(RecordingOpener, PassesShellMetacharactersAsOneLiteralArgument) {
    const std::string target = "/tmp/a b;$(touch pwned) `id` | cat > x 'q' \"dq\" * \\ & ~\nnext";
    ASSERT_TRUE(platform::launch_opener(target).has_value());
    EXPECT_EQ(recorded_arguments(), std::vector<std::string>{target});
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(RecordingOpener, RevealLogDirectoryCreatesTheLogsFolderAndOpensIt) {
    const fs::path home = dir_ / "data home" / "nested";
    ASSERT_TRUE(reveal_log_directory(home).has_value());
    EXPECT_TRUE(fs::is_directory(home / "logs"));
    EXPECT_EQ(recorded_arguments(), std::vector<std::string>{(home / "logs").string()});
}

TEST_F(RecordingOpener, RevealLogDirectoryReportsAFolderThatCannotBeCreated) {
    std::ofstream(dir_ / "plain-file") << "x";
    const auto revealed = reveal_log_directory(dir_ / "plain-file");
    ASSERT_FALSE(revealed.has_value());
    EXPECT_NE(revealed.error().text().find("(os error"), std::string::npos) << revealed.error().text();
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(RecordingOpener, OpenExternalUrlHandsOnlyWebAddressesToTheBrowser) {
    ASSERT_TRUE(open_external_url("mailto:someone@example.com").has_value());
    ASSERT_TRUE(open_external_url("file:///etc/passwd").has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record_));

    const std::string url = "https://example.com/a?b=1&c=$(id)";
    ASSERT_TRUE(open_external_url(url).has_value());
    EXPECT_EQ(recorded_arguments(), std::vector<std::string>{url});
}

// Nothing the shell holds open reaches the opener, not even a descriptor that
// is not close-on-exec. The stand-in records its process id and then turns into
// a sleeping process, whose open descriptors the test lists.
TEST_F(RecordingOpener, StartsWithNothingOpenButTheStandardStreams) {
    const fs::path opener = dir_ / "bin" / std::string(platform::kSystemOpener);
    std::ofstream(opener, std::ios::trunc) << "#!/bin/sh\necho $$ > \"$ZELD_TEST_RECORD.tmp\"\n"
                                              "mv \"$ZELD_TEST_RECORD.tmp\" \"$ZELD_TEST_RECORD\"\n"
                                              "exec sleep 30\n";
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    const auto launched = platform::launch_opener("/tmp");
    ::close(inheritable);
    ASSERT_TRUE(launched.has_value());

    const auto lines = recorded_lines();
    ASSERT_EQ(lines.size(), 1u);
    const fs::path process = "/proc/" + lines.front();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto asleep = [&] {  // past its start-up, when the loader still holds files open
        return read_file(process / "comm") == "sleep\n" &&
               read_file(process / "status").find("State:\tS") != std::string::npos;
    };
    while (!asleep() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> descriptors;
    for (const auto& entry : fs::directory_iterator(process / "fd")) {
        descriptors.push_back(entry.path().filename().string() + " -> " + fs::read_symlink(entry).string());
    }
    ::kill(std::stoi(lines.front()), SIGKILL);  // reaped by the shell's side
    std::ranges::sort(descriptors);
    ASSERT_EQ(descriptors.size(), 3u) << ::testing::PrintToString(descriptors);
    for (int fd = 0; fd < 3; ++fd) EXPECT_TRUE(descriptors[fd].starts_with(std::to_string(fd) + " -> "));
}

// What the opener starts (a browser for a link) gets the environment the user
// gave the shell, not the settings the shell made for its own web view: a
// variable the shell set is left out where the user had none, and has the
// user's value where the user had one. Later changes made outside the shell's
// settings (PATH here, by the fixture) still count.
TEST_F(RecordingOpener, GetsTheUsersEnvironmentNotTheShellsOwnSettings) {
    const std::string renderer(ui::gtk::kDisableDmabufRendererVariable);
    ::unsetenv(renderer.c_str());
    ::setenv("ZELD_TEST_SETTING", "the user's", 1);
    ui::gtk::choose_web_renderer(dir_ / "no-render-nodes");
    ASSERT_STREQ(std::getenv(renderer.c_str()), "1");
    platform::set_environment_variable("ZELD_TEST_SETTING", "the shell's");
    const fs::path opener = dir_ / "bin" / std::string(platform::kSystemOpener);
    std::ofstream(opener, std::ios::trunc)
        << "#!/bin/sh\nprintf '%s\\n' \"${" << renderer << "-unset}\" \"$ZELD_TEST_SETTING\" \"$PATH\" "
        << "> \"$ZELD_TEST_RECORD.tmp\"\nmv \"$ZELD_TEST_RECORD.tmp\" \"$ZELD_TEST_RECORD\"\n";

    ASSERT_TRUE(platform::launch_opener("/tmp").has_value());
    const std::vector<std::string> expected = {"unset", "the user's", std::getenv("PATH")};
    EXPECT_EQ(recorded_lines(), expected);
    ::unsetenv(renderer.c_str());
    ::unsetenv("ZELD_TEST_SETTING");
}

TEST_F(RecordingOpener, AMissingOpenerIsASystemError) {
    ::setenv("PATH", (dir_ / "empty").c_str(), 1);
    const auto launched = platform::launch_opener("/tmp");
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zeld::app
