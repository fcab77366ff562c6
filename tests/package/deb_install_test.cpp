// The Debian package installed with dpkg on this machine: the files land in the
// Debian layout, /usr/bin/zeld boots the example application from /usr/lib/zeld on
// the test display, ends with status 0 on SIGTERM and leaves nothing running, and
// dpkg -P (a purge: the package has a postrm, which dpkg -r would leave behind)
// takes every file away again, also when a check failed. A machine that
// already has a zeld of its own is left alone.

#include <unistd.h>

#include "package/package_install.h"
#include "support/proc_text.h"

namespace zeld::e2e {
namespace {

const fs::path kPackageFile = ZELD_PACKAGE_FILE;
const fs::path kLink = "/usr/bin/zeld";
const fs::path kProgramDir = "/usr/lib/zeld";
const fs::path kDesktopEntry = fs::path("/usr/share/applications") / (std::string(ZELD_APP_ID) + ".desktop");
const fs::path kDocDir = "/usr/share/doc/zeld";

// Every path of the package that must not be there before it is installed.
const std::vector<fs::path> kOwnPaths = {kLink, kProgramDir, kDesktopEntry, kDocDir};

// Why this machine cannot take the package, or nothing when it can.
std::optional<std::string> reason_to_skip() { return reason_not_to_install({"zeld"}, kOwnPaths); }

class DebPackage : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = reason_to_skip()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(fs::is_regular_file(kPackageFile)) << kPackageFile << " was not built";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("zeld-package-" + std::to_string(::getpid()) + "-" + std::string(info->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        home_ = DataHome{dir_ / "home"};
        installed_ = true;
        ASSERT_EQ(run_as_root("dpkg -i '" + kPackageFile.string() + "'", dpkg_log()), 0)
            << read_file(dpkg_log());
        ASSERT_EQ(package_status("zeld"), "installed") << read_file(dpkg_log());
    }

    void TearDown() override {
        shell_.reset();
        if (installed_) {
            EXPECT_EQ(run_as_root("dpkg -P zeld", dpkg_log()), 0) << read_file(dpkg_log());
            for (const auto& path : kOwnPaths) EXPECT_FALSE(exists_or_dangles(path)) << path << " is left";
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path dpkg_log() const { return dir_ / "dpkg.log"; }

    Shell& start(Launch launch) {
        shell_ = std::make_unique<Shell>(dir_, "zeld", std::move(launch));
        return *shell_;
    }

    fs::path dir_;
    DataHome home_;
    bool installed_ = false;
    std::unique_ptr<Shell> shell_;
};

std::map<std::string, std::string> entry_keys(const fs::path& entry) {
    std::map<std::string, std::string> keys;
    for (const std::string& line : lines(read_file(entry))) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

fs::path executable_of(pid_t pid) {
    std::error_code error;
    return fs::read_symlink(testing_support::proc_entry(pid, "exe"), error);
}

TEST_F(DebPackage, InstallsTheProgramsBesideTheirResourcesAndTheDesktopFilesUnderShare) {
    EXPECT_TRUE(fs::is_symlink(kLink));
    EXPECT_EQ(fs::canonical(kLink), kProgramDir / "zeld");
    for (const char* program : {"zeld", "zeld-keeper"}) {
        EXPECT_EQ(::access((kProgramDir / program).c_str(), X_OK), 0) << program;
    }
    EXPECT_TRUE(fs::is_regular_file(kProgramDir / "app/lib/bin.js"));

    const auto keys = entry_keys(kDesktopEntry);
    ASSERT_TRUE(keys.contains("Exec")) << read_file(kDesktopEntry);
    EXPECT_EQ(keys.at("Exec"), kLink.string());
    EXPECT_EQ(keys.at("Icon"), ZELD_APP_ID);
    EXPECT_EQ(command_output("desktop-file-validate '" + kDesktopEntry.string() + "' 2>&1; echo status=$?"),
              "status=0\n");
    const fs::path icons = "/usr/share/icons/hicolor";
    for (const char* size : {"32x32", "128x128"}) {
        EXPECT_TRUE(fs::is_regular_file(icons / size / "apps" / (std::string(ZELD_APP_ID) + ".png"))) << size;
    }
    EXPECT_TRUE(fs::is_regular_file(icons / "scalable/apps" / (std::string(ZELD_APP_ID) + ".svg")));

    EXPECT_TRUE(read_file(kDocDir / "copyright").starts_with("Format: "));
    EXPECT_TRUE(fs::is_regular_file(kDocDir / "changelog.gz"));
}

TEST_F(DebPackage, InstalledZeldShowsTheExampleAppAndEndsOnSigtermLeavingNothingRunning) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs the test display (scripts/test.sh provides it)";
    // Runtime from PATH and entry from the installed tree: no overrides.
    Shell& shell =
        start(Launch{kLink, {{"ZEL_NODE_PATH", std::nullopt}, {"ZEL_WEB_BIN", std::nullopt}}, {}, false});
    Page page;
    ASSERT_TRUE(shell.wait_for_page([](const Page& p) { return p.is_example_app(); }, page, 40s))
        << page << "\n"
        << shell.stderr_text();

    EXPECT_EQ(executable_of(shell.pid()), kProgramDir / "zeld");
    const auto processes = shell.processes();
    const auto keepers = named(processes, "zeld-keeper");
    ASSERT_EQ(keepers.size(), 1u) << describe(processes);
    EXPECT_EQ(executable_of(keepers.front().pid), kProgramDir / "zeld-keeper");
    const auto sidecars = named(processes, "node");
    ASSERT_EQ(sidecars.size(), 1u) << describe(processes);
    EXPECT_EQ(home_.recorded_pid(), sidecars.front().pid);
    const std::string command_line =
        testing_support::read_proc_text(testing_support::proc_entry(sidecars.front().pid, "cmdline"));
    EXPECT_NE(command_line.find((kProgramDir / "app/lib/bin.js").string()), std::string::npos)
        << command_line;

    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    EXPECT_FALSE(fs::exists(home_.pid_file()));
    EXPECT_TRUE(left_running(processes).empty()) << describe(left_running(processes, 0s));
    EXPECT_TRUE(shell.diagnostics().empty()) << shell.stderr_text();
}

}  // namespace
}  // namespace zeld::e2e
