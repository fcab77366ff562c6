/*
 * Launches real child processes from fixture scripts and checks what they are given, how readiness
 * is reported and what reaches the log. The usual path is to build a launch spec, call
 * launch_sidecar, wait on the ready channel and then stop the handle. Evidence comes from the
 * ready result, from a JSON record the child writes in its data home and from the sidecar log.
 * Environment variables and the working folder belong to the whole test process, so they are
 * changed through scoped objects that must outlive the launch.
 */
#include "sidecar/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/messages.h"
#include "paths/file_names.h"
#include "platform/job.h"
#include "platform/process.h"
#include "support/env_guard.h"
#include "support/proc_text.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

using testing::TempDir;

using ScopedEnv = testing_support::EnvGuard;

// Reads the whole log again on every call, which lets callers poll it. A last line without a feed
// counts too, so a polled count may include a line still being written; "a\n\nb" gives three
// lines.
std::vector<std::string> log_lines(const std::filesystem::path& home) {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(home / std::string(paths::kSidecarLog)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The child's environment is compared as a whole map, so a variable that should have been left out
// fails the test just as a missing one does.
TEST(LaunchTest, PassesTheExactCommandLineFolderAndAllowListedEnvironment) {
    TempDir home;
    // An entry laid out as shipped (app/lib/bin.js) with its node_modules folder.
    const auto entry = home / "app" / "lib" / "bin.js";
    // The recording script stands in the place of the real entry, so the launch derives
    // app/node_modules from the same layout.
    testing::write_file(entry, testing::read_file(testing::kFixtures / "record-sidecar.js"));
    std::filesystem::create_directories(home / "app" / "node_modules");
    std::filesystem::create_directories(home / "workspace");
    // Token and nonce are drawn separately, so passing one in place of the other would show in the
    // comparison.
    const std::string token = random_hex_token();
    const std::string nonce = random_hex_token();
    ScopedEnv lang("LANG", "C.UTF-8");
    ScopedEnv proxy("HTTP_PROXY", "");  // empty: left out
    ScopedEnv no_proxy("no_proxy", "localhost");
    ScopedEnv bad_tz("TZ", "Europe/\xff");  // not UTF-8: left out
    ScopedEnv not_listed("ZEL_SECRET_OF_THE_SHELL", "never passed");
    // These three names are also set by the launch itself. The shell's values must lose to the
    // launch's own, which the expected map below holds.
    ScopedEnv node_path("NODE_PATH", "/shell/own/node_path");
    ScopedEnv zel_home("ZEL_HOME", "/shell/own/zel_home");
    ScopedEnv shell_token("ZEL_DESKTOP_TOKEN", "shell-token");

    auto launch_spec = make_launch_spec(testing::kNode, entry, home / "workspace", home.path(), token, nonce);
    // An explicit name also on the allow-list replaces the shell's own value.
    launch_spec.explicit_env.emplace_back("TERM", "explicit-term");
    // Set before the launch, so that the shell's value really competes with the explicit one.
    ScopedEnv term("TERM", "shell-term");
    auto launched = launch_sidecar(launch_spec, testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    // The command line asks for port 0; the result is the port the child announces, which this
    // fixture fixes at 45681.
    EXPECT_EQ(wait_for_ready(launched->ready), ReadyResult(45681));
    // Reading the record right after the ready result relies on the script having written it
    // before it announces itself.
    const auto record = nlohmann::json::parse(testing::read_file(home / "sidecar-record.json"));
    launched->handle.stop();

    const std::vector<std::string> argv = {
        testing::kNode.string(), entry.string(), "web", "--port", "0", "--host", "127.0.0.1"};
    EXPECT_EQ(record["argv"].get<std::vector<std::string>>(), argv);
    EXPECT_EQ(record["cwd"].get<std::string>(), (home / "workspace").string());

    // Allow-listed variables differ between machines, so the expectation is computed from this
    // process's environment instead of being written out.
    std::map<std::string, std::string> expected;
    for (const std::string_view name : SIDECAR_ENV_ALLOW_LIST) {
        const char* value = ::getenv(std::string(name).c_str());
        // Unset and empty values are left out, which drops HTTP_PROXY. TZ is excluded because its
        // value set above is not UTF-8, and TERM because the explicit value is added below.
        if (value && *value && name != "TZ" && name != "TERM") expected[std::string(name)] = value;
    }
    expected["TERM"] = "explicit-term";
    expected["ZEL_HOME"] = home.path().string();
    expected["ZEL_DESKTOP_TOKEN"] = token;
    expected["ZEL_DESKTOP_BOOTSTRAP_NONCE"] = nonce;
    expected["NODE_PATH"] = (home / "app" / "node_modules").string();
    const auto env = record["env"].get<std::map<std::string, std::string>>();
    EXPECT_EQ(env, expected);
    // Checks the expectation itself: had no_proxy been missing from the allow-list, both maps
    // would lack it and the comparison above would still pass.
    EXPECT_EQ(expected["no_proxy"], "localhost");
    EXPECT_EQ(expected.count("HTTP_PROXY"), 0u);
}

// Makes `folder` the working folder of the process until it goes away.
class WorkingFolder {
public:
    // Saves the old folder before switching. The new one must exist, or current_path throws and
    // leaves the process where it was.
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// The sidecar runs in the workspace: a relative data home (ZEL_HOME=rel, or an
// empty HOME) must reach it as the folder the shell locked, not one below the
// workspace.
TEST(LaunchTest, TheSidecarGetsTheDataHomeTheShellUses) {
    TempDir root;
    std::filesystem::create_directories(root / "rel");
    std::filesystem::create_directories(root / "workspace");
    // The relative home "rel" means root/rel while this object lives. Passed on unchanged, it
    // would mean root/workspace/rel to a child running in the workspace.
    WorkingFolder in_root(root.path());
    const auto launch_spec = make_launch_spec(testing::kNode, testing::kFixtures / "record-sidecar.js",
                                              root / "workspace", "rel", "token", "nonce");
    auto launched = launch_sidecar(launch_spec);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    const auto ready = wait_for_ready(launched->ready);
    // Stopped before the checks, so a failed one does not leave the child running.
    launched->handle.stop();
    EXPECT_EQ(ready, ReadyResult(45681)) << "the sidecar did not find its home";
    // With exceptions switched off, a missing or broken record gives a discarded value, which the
    // is_object check below turns into an ordinary test failure.
    const auto record =
        nlohmann::json::parse(testing::read_file(root / "rel" / "sidecar-record.json"), nullptr, false);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["env"]["ZEL_HOME"], (root / "rel").string());
}

// Takes the same path through three states: absent, a regular file, a folder. A test for mere
// existence would wrongly accept the second.
TEST(LaunchTest, NodePathOnlyWhenTheEntrysNodeModulesExists) {
    TempDir home;
    const auto entry = home / "app" / "lib" / "bin.js";
    testing::write_file(entry, "");
    ScopedEnv node_path("NODE_PATH", "/shell/own/node_path");
    // Builds a new spec on each call, because make_launch_spec is what looks at the disk; an
    // earlier spec would keep its old answer.
    auto has_node_path = [&] {
        const auto launch_spec = make_launch_spec(testing::kNode, entry, home.path(), home.path(), "t", "n");
        return std::ranges::any_of(launch_spec.explicit_env,
                                   [](const auto& e) { return e.first == "NODE_PATH"; });
    };
    EXPECT_FALSE(has_node_path());
    testing::write_file(home / "app" / "node_modules", "a file, not a folder");
    EXPECT_FALSE(has_node_path());
    // The file has to go first, since create_directories cannot make a folder where a regular file
    // stands.
    std::filesystem::remove(home / "app" / "node_modules");
    std::filesystem::create_directories(home / "app" / "node_modules");
    EXPECT_TRUE(has_node_path());
    const auto launch_spec = make_launch_spec(testing::kNode, entry, home.path(), home.path(), "t", "n");
    // Pins the order as well: explicit entries follow the inherited ones, with NODE_PATH at the
    // very end.
    EXPECT_EQ(sidecar_environment(launch_spec.explicit_env).back(),
              std::make_pair(std::string("NODE_PATH"), (home / "app" / "node_modules").string()));
}

TEST(LaunchTest, ReportsLaunchFailures) {
    TempDir home;
    // Each spec starts from a working fixture and has one field spoiled, so the reported error can
    // be traced to that field.
    auto missing_program = testing::fixture_spec(home.path(), "record-sidecar.js");
    missing_program.program = home / "no-such-node";
    auto missing_folder = testing::fixture_spec(home.path(), "record-sidecar.js");
    missing_folder.working_dir = home / "no-such-workspace";
    testing::write_file(home / "plain-file", "x");
    auto log_below_file = testing::fixture_spec(home.path(), "record-sidecar.js");
    log_below_file.log_path = home / "plain-file" / "logs" / "sidecar.log";

    struct Case {
        const char* name;
        SidecarLaunchSpec launch_spec;
        SidecarLaunchError::Kind kind;
        std::string message;
    };
    // A missing program and a missing working folder both give error 2, so their messages are the
    // same. A path that runs through a regular file gives error 20 instead, and the kind tells a
    // log failure from a spawn failure.
    const std::vector<Case> cases = {
        {"missing program", missing_program, SidecarLaunchError::Kind::Spawn,
         "failed to spawn sidecar: No such file or directory (os error 2)"},
        {"missing working folder", missing_folder, SidecarLaunchError::Kind::Spawn,
         "failed to spawn sidecar: No such file or directory (os error 2)"},
        {"log folder below a regular file", log_below_file, SidecarLaunchError::Kind::OpenLog,
         "failed to open sidecar log: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto launched = launch_sidecar(c.launch_spec, testing::kKeeper);
        ASSERT_FALSE(launched.has_value());
        EXPECT_EQ(launched.error().kind(), c.kind);
        EXPECT_EQ(launched.error().message(), c.message);
    }
}

// The output holds no ready line, so the wait ends with ClosedBeforeReady when the stream closes.
TEST(LaunchTest, LogsAwkwardOutputLineByLine) {
    TempDir home;
    auto launched =
        launch_sidecar(testing::fixture_spec(home.path(), "odd-output-sidecar.js"), testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    EXPECT_EQ(wait_for_ready(launched->ready),
              ReadyResult(std::unexpected(ReadyLineError::ClosedBeforeReady)));
    launched->handle.stop();
    // The carriage return is dropped, bytes that are not UTF-8 become U+FFFD (ef bf bd), and the
    // empty line and valid multi-byte text are kept. The line of 20,000 characters stays in one
    // piece, and the last line gains the feed it lacked.
    const std::string expected = "crlf line\nbad \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd(\n\n" +
                                 std::string(20'000, 'x') +
                                 "\ncaf\xc3\xa9 \xe2\x98\x83\nlast line without feed\n";
    EXPECT_EQ(testing::read_file(home / std::string(paths::kSidecarLog)), expected);
}

TEST(LaunchTest, ReadyLineAfterOtherOutputIsFoundAndEverythingIsLoggedInOrder) {
    TempDir home;
    auto launch_spec = testing::fixture_spec(home.path(), "ready-line-sidecar.js");
    launch_spec.arguments.push_back("after-output");
    auto launched = launch_sidecar(launch_spec, testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    EXPECT_EQ(wait_for_ready(launched->ready), ReadyResult(45678));
    // Six is five lines from standard output plus one from standard error. The wait is needed
    // because the ready result can arrive before the line printed after it is logged.
    ASSERT_TRUE(testing::eventually([&] { return log_lines(home.path()).size() == 6; }));
    launched->handle.stop();
    auto lines = log_lines(home.path());
    // Standard error shares the file; its line may land anywhere between.
    std::erase(lines, "a line on stderr");
    const std::vector<std::string> stdout_lines = {
        "first line", "second line", "zel web: http://127.0.0.1:45678/",
        "zel web: http://127.0.0.1:45678 (listening)", "after the ready line"};
    // Also shows that the standard error line was logged: without it, six lines would leave one
    // too many here.
    EXPECT_EQ(lines, stdout_lines);
}

// The closed stream must end the wait at once, without using up the time allowed for a slow start.
TEST(LaunchTest, SidecarThatExitsAtOnceClosesTheChannelQuickly) {
    TempDir home;
    const auto start = std::chrono::steady_clock::now();
    auto launched =
        launch_sidecar(testing::fixture_spec(home.path(), "exit-at-once-sidecar.js"), testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    EXPECT_EQ(wait_for_ready(launched->ready),
              ReadyResult(std::unexpected(ReadyLineError::ClosedBeforeReady)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Polled, because the stream can close shortly before the process is seen to have ended.
    // Calling stop() after that must still work and leave the log complete.
    EXPECT_TRUE(testing::eventually([&] { return !launched->handle.is_running(); }));
    launched->handle.stop();
    EXPECT_EQ(log_lines(home.path()), std::vector<std::string>{"giving up immediately"});
}

TEST(LaunchTest, ReadyLineAfterTheWaitIsTooLate) {
    TempDir home;
    auto launch_spec = testing::fixture_spec(home.path(), "ready-line-sidecar.js");
    launch_spec.arguments.push_back("late:20000");
    auto launched = launch_sidecar(launch_spec, testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    // The clock starts after the launch, so the lower bound covers the wait alone: the full
    // kReadyWait has to pass after wait_for_ready is called.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_ready(launched->ready), ReadyResult(std::unexpected(ReadyLineError::TimedOut)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, kReadyWait);
    launched->handle.stop();
    EXPECT_FALSE(launched->handle.is_running());
}

TEST(LaunchTest, LogDeletedWhileRunningIsRecreatedWithoutLosingLaterLines) {
    TempDir home;
    auto launch_spec = testing::fixture_spec(home.path(), "ready-line-sidecar.js");
    launch_spec.arguments.push_back("ticker");
    auto launched = launch_sidecar(launch_spec, testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    ASSERT_EQ(wait_for_ready(launched->ready), ReadyResult(45678));
    // Makes sure the log is in steady use before it is deleted, so the removal hits a running
    // writer.
    ASSERT_TRUE(testing::eventually([&] { return log_lines(home.path()).size() >= 4; }));
    std::filesystem::remove(home / std::string(paths::kSidecarLog));
    // The old file no longer has this name, so five lines here must come from a newly created one.
    ASSERT_TRUE(testing::eventually([&] { return log_lines(home.path()).size() >= 5; }));
    launched->handle.stop();
    const auto lines = log_lines(home.path());
    // The new file holds consecutive ticks from the first one after the deletion.
    int first = 0;
    // The wait above saw at least five lines, so front() exists. If it reads "tick 7", the
    // following lines must be "tick 8", "tick 9" and so on; a gap or a repeat fails.
    ASSERT_EQ(std::sscanf(lines.front().c_str(), "tick %d", &first), 1) << lines.front();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "tick " + std::to_string(first + static_cast<int>(i)));
    }
}

// The helper is handed the sidecar's secrets, so it is taken from beside the
// running program and from nowhere else. This test program has none beside it
// (the build tree's copy sits in another folder): the sidecar then runs alone,
// started by this process, and one diagnostic says so.
TEST(KeeperLookupTest, WithoutAKeeperBesideTheProgramTheSidecarRunsAloneWithOneDiagnostic) {
    const auto folder = platform::current_executable_dir().value();
    // These two checks confirm the setup: a helper exists in the build but not beside this
    // program, so an empty lookup result is due to the place searched.
    ASSERT_FALSE(std::filesystem::exists(folder / platform::kKeeperProgramName));
    ASSERT_TRUE(std::filesystem::exists(testing::kKeeper));
    EXPECT_EQ(find_keeper_program(), std::nullopt);

    TempDir home;
    ::testing::internal::CaptureStderr();
    // No helper is passed, so the launch has to look for one itself. The capture ends right after
    // it, before a failing check could return early and leave standard error redirected.
    auto launched = launch_sidecar(testing::fixture_spec(home.path(), "ignore-sigterm-sidecar.js"));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    // Exact equality also rules out a second diagnostic.
    EXPECT_EQ(diagnostics, messages::with_prefix(messages::kJobAssignFailedPrefix,
                                                 messages::keeper_not_found(platform::kKeeperProgramName)) +
                               "\n");
    EXPECT_EQ(wait_for_ready(launched->ready), ReadyResult(45679));
    const auto pid = static_cast<pid_t>(launched->handle.pid());
    // Being the direct parent shows that no helper process sits between the test and the sidecar.
    EXPECT_EQ(testing_support::parent_of(pid), ::getpid());
    launched->handle.stop();
    // Checked without polling: the process must be gone by the time stop() returns.
    EXPECT_FALSE(testing::process_alive(pid));
    EXPECT_FALSE(launched->handle.is_running());
}

}  // namespace
}  // namespace zeld::sidecar
